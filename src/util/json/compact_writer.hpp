#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace tarq::util::json {

// Appends `value` with no whitespace: object members in the value's own ascending byte
// order, strings with the exact escapes of append_json_string, integers in decimal, floats
// by append_float64 (non-finite as null). This is the form signatures are made over.
void append_compact(std::string& out, const nlohmann::json& value);

}  // namespace tarq::util::json
