#pragma once

#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace tarq::workflow::steps {

// Replaces each "{{ name }}" in `text` by the run variable `name` (trimmed of white space;
// any characters, dots and inner spaces included): a string as its characters, any other
// value as its compact JSON text. A placeholder naming no variable, and a "{{" without a
// closing "}}", stay as written. Inserted text is not scanned again.
std::string render_template(std::string_view text,
                            const std::map<std::string, nlohmann::json>& vars);

}  // namespace tarq::workflow::steps
