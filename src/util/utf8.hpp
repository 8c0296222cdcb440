#pragma once

#include <string_view>

namespace tarq::util {

// True when `text` is well-formed UTF-8: shortest encodings only, no surrogates, nothing
// above U+10FFFF.
bool is_valid_utf8(std::string_view text);

}  // namespace tarq::util
