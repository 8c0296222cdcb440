/*
 * Converts parsed nodes into C++ values and refuses a kind that doesn't fit: a string holding
 * digits is not a number here. The unsigned widths share read_unsigned(), which checks the range
 * before the caller narrows the result, and float goes through the double reader. A wrong kind is
 * reported as an invalid type, a number out of range as an invalid value.
 */
#include "util/json/readers.hpp"
#include "platform/path_text.hpp"

#include <cmath>
#include <limits>

namespace tarq::util::json {
namespace {

std::uint64_t read_unsigned(const Node& node, std::uint64_t max, std::string_view expected) {
  // parse() stores only negative integers as signed, so -1 is an integer out of range, not a wrong
  // type. "-0" arrives as a float and fails the next check instead.
  if (node.kind == Node::Kind::kSigned)
    fail_invalid_value(node, expected);
  if (node.kind != Node::Kind::kUnsigned)
    fail_invalid_type(node, expected);
  // For u8 the limit is 255: 255 passes, 300 is refused, so the caller's cast never drops bits.
  if (node.unsigned_value > max)
    fail_invalid_value(node, expected);
  return node.unsigned_value;
}

}  // namespace

void read_json(const Node& node, bool& out) {
  if (node.kind != Node::Kind::kBoolean)
    fail_invalid_type(node, "a boolean");
  out = node.boolean;
}

void read_json(const Node& node, std::uint8_t& out) {
  out = static_cast<std::uint8_t>(read_unsigned(node, 0xff, "u8"));
}

void read_json(const Node& node, std::uint16_t& out) {
  out = static_cast<std::uint16_t>(read_unsigned(node, 0xffff, "u16"));
}

void read_json(const Node& node, std::uint32_t& out) {
  out = static_cast<std::uint32_t>(read_unsigned(node, 0xffffffff, "u32"));
}

void read_json(const Node& node, std::uint64_t& out) {
  out = read_unsigned(node, std::numeric_limits<std::uint64_t>::max(), "u64");
}

void read_json(const Node& node, std::int64_t& out) {
  if (node.kind == Node::Kind::kSigned) {
    out = node.signed_value;
    return;
  }
  if (node.kind != Node::Kind::kUnsigned)
    fail_invalid_type(node, "i64");
  // 9223372036854775807 still fits; one more would turn negative in the cast below.
  if (node.unsigned_value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    fail_invalid_value(node, "i64");
  out = static_cast<std::int64_t>(node.unsigned_value);
}

void read_json(const Node& node, double& out) {
  switch (node.kind) {
    case Node::Kind::kUnsigned:
      // Integers beyond 2^53 may be rounded: 9007199254740993 becomes 9007199254740992.
      out = static_cast<double>(node.unsigned_value);
      return;
    case Node::Kind::kSigned:
      out = static_cast<double>(node.signed_value);
      return;
    case Node::Kind::kFloat:
      out = node.float_value;
      return;
    default:
      fail_invalid_type(node, "f64");
  }
}

void read_json(const Node& node, float& out) {
  // The kind is checked here, although the double reader would do it too, so that the error names
  // f32 and not f64.
  if (node.kind != Node::Kind::kUnsigned && node.kind != Node::Kind::kSigned &&
      node.kind != Node::Kind::kFloat)
    fail_invalid_type(node, "f32");
  double wide = 0;
  read_json(node, wide);
  out = static_cast<float>(wide);
  // Past the 32-bit range the value would become infinity, which no writer can write back.
  if (!std::isfinite(out))
    fail_invalid_value(node, "a finite f32");
}

void read_json(const Node& node, std::string& out) {
  if (node.kind != Node::Kind::kString)
    fail_invalid_type(node, "a string");
  out = node.string;
}

void read_json(const Node& node, std::filesystem::path& out) {
  if (node.kind != Node::Kind::kString)
    fail_invalid_type(node, "path string");
  out = platform::path_from_text(node.string);
}

void read_json(const Node& node, nlohmann::json& out) {
  out = to_value(node);
}

std::size_t read_variant_name(const Node& node, std::span<const std::string_view> names,
                              std::string_view expected) {
  if (node.kind != Node::Kind::kString)
    fail_invalid_type(node, expected);
  // The result is the position in `names`, so their order must agree with how the caller maps the
  // index. The comparison is exact, including case.
  std::size_t index = 0;
  for (const auto name : names) {
    if (name == node.string)
      return index;
    ++index;
  }
  fail_unknown_variant(node, names);
}

}  // namespace tarq::util::json
