#pragma once

#include <string>
#include <string_view>

namespace tarq::util {

// Appends `text` as a JSON string literal: quotation mark and reverse solidus escaped,
// \b \t \n \f \r for those controls, \u00xx (lower-case hex) for the other controls below
// U+0020, every other byte (solidus, DEL, UTF-8 sequences) as it is.
void append_json_string(std::string& out, std::string_view text);

}  // namespace tarq::util
