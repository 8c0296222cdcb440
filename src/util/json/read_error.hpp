#pragma once

#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "util/json/node.hpp"

namespace tarq::util::json {

// A reading error: the reader's message, followed by " at line L column C" when the
// offending value came from text. `message()`/`what()` give the full text.
class ReadError : public Error {
 public:
  ReadError(std::string reason, Position at);

  const std::string& reason() const { return reason_; }
  Position position() const { return position_; }

 private:
  std::string reason_;
  Position position_;
};

// What a value is, in the words of the reader's messages: "null", "boolean `true`",
// "integer `-1`", "floating point `1.5`", "string \"x\"", "sequence", "map".
std::string describe(const Node& node);

// Where an error about `node` is reported: the opening bracket of an array or object, the
// last character of anything else.
Position error_position(const Node& node);

// "invalid type: <what node is>, expected <expected>".
[[noreturn]] void fail_invalid_type(const Node& node, std::string_view expected);
// "invalid value: <what node is>, expected <expected>".
[[noreturn]] void fail_invalid_value(const Node& node, std::string_view expected);
// "unknown variant `<value>`, expected one of `a`, `b`" (", expected `a`" for one).
[[noreturn]] void fail_unknown_variant(const Node& node,
                                       std::span<const std::string_view> variants);
[[noreturn]] inline void fail_unknown_variant(const Node& node,
                                              std::initializer_list<std::string_view> variants) {
  fail_unknown_variant(node, std::span(variants.begin(), variants.size()));
}
// "missing field `<name>`" at the closing brace of `object`.
[[noreturn]] void fail_missing_field(const Node& object, std::string_view name);
// "duplicate field `<name>`" at the member's name.
[[noreturn]] void fail_duplicate_field(const Member& member);

}  // namespace tarq::util::json
