#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

#include "util/json/node.hpp"

namespace tarq::util::json {

// Reads `text` as exactly one JSON value (whitespace may surround it) into a `Node` with
// positions. The grammar is RFC 8259 (strings must be valid UTF-8); nesting deeper than
// 128 arrays and objects is refused. Throws `ReadError` ("trailing characters", the syntax
// error, "recursion limit exceeded") with " at line L column C".
Node parse(std::string_view text);

// The `ReadError::reason()` of a value nested deeper than the limit.
inline constexpr std::string_view kNestingTooDeep = "recursion limit exceeded";

// The same reading, with the same limits and errors, into a generic value: the one way to
// turn text from outside into an `nlohmann::json`, whose copies, comparisons and dumps
// recurse and would overflow the stack on a deeply nested value. Of duplicate member names
// the last one wins; "-0" is a negative zero float, as in `parse`.
nlohmann::json parse_value(std::string_view text);

}  // namespace tarq::util::json
