#pragma once

#include <string_view>

#include "util/json/node.hpp"

namespace tarq::util::json {

// Reads `text` as exactly one JSON value (whitespace may surround it) into a `Node` with
// positions. The grammar is RFC 8259 (strings must be valid UTF-8); nesting deeper than
// 128 arrays and objects is refused. Throws `ReadError` ("trailing characters", the syntax
// error, "recursion limit exceeded") with " at line L column C".
Node parse(std::string_view text);

}  // namespace tarq::util::json
