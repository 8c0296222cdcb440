/*
 * Words the errors of the JSON readers and picks the place each one reports. The fail functions
 * build a reason, some of them with describe(), and throw a ReadError, which adds the position to
 * its message but keeps the bare reason apart. Type and value errors are placed by
 * error_position(), the others directly at the end of the node or of the member's name.
 */
#include "util/json/read_error.hpp"

#include "util/json/number_format.hpp"
#include "util/json_string.hpp"

namespace tarq::util::json {
namespace {

std::string with_position(const std::string& reason, Position at) {
  if (!at.known())
    return reason;
  return reason + " at line " + std::to_string(at.line) + " column " + std::to_string(at.column);
}

}  // namespace

// The base class is initialized before the members, so with_position() still sees the full reason
// before it is moved into reason_.
ReadError::ReadError(std::string reason, Position at)
    : Error(with_position(reason, at)), reason_(std::move(reason)), position_(at) {}

std::string describe(const Node& node) {
  switch (node.kind) {
    case Node::Kind::kNull:
      return "null";
    case Node::Kind::kBoolean:
      return node.boolean ? "boolean `true`" : "boolean `false`";
    case Node::Kind::kUnsigned:
      return "integer `" + std::to_string(node.unsigned_value) + "`";
    case Node::Kind::kSigned:
      return "integer `" + std::to_string(node.signed_value) + "`";
    // The float writer keeps a fraction on whole numbers, so 1.0 reads as `1.0` and can't be
    // mistaken for the integer `1`.
    case Node::Kind::kFloat: {
      std::string text = "floating point `";
      append_float64(text, node.float_value);
      return text + "`";
    }
    case Node::Kind::kString: {
      std::string text = "string ";
      append_json_string(text, node.string);
      return text;
    }
    case Node::Kind::kArray:
      return "sequence";
    case Node::Kind::kObject:
      return "map";
  }
  return "value";
}

Position error_position(const Node& node) {
  const bool container = node.kind == Node::Kind::kArray || node.kind == Node::Kind::kObject;
  return container ? node.start : node.end;
}

void fail_invalid_type(const Node& node, std::string_view expected) {
  throw ReadError("invalid type: " + describe(node) + ", expected " + std::string(expected),
                  error_position(node));
}

void fail_invalid_value(const Node& node, std::string_view expected) {
  throw ReadError("invalid value: " + describe(node) + ", expected " + std::string(expected),
                  error_position(node));
}

void fail_unknown_variant(const Node& node, std::span<const std::string_view> variants) {
  // The node has to be a string, since its text is used without a look at the kind;
  // read_variant_name() checks that first.
  std::string reason = "unknown variant `" + node.string + "`, expected ";
  if (variants.size() > 1)
    reason += "one of ";
  bool first = true;
  for (const auto variant : variants) {
    if (!first)
      reason += ", ";
    first = false;
    reason += "`";
    reason += variant;
    reason += "`";
  }
  throw ReadError(std::move(reason), node.end);
}

void fail_missing_field(const Node& object, std::string_view name) {
  throw ReadError("missing field `" + std::string(name) + "`", object.end);
}

void fail_duplicate_field(const Member& member) {
  throw ReadError("duplicate field `" + member.name + "`", member.name_end);
}

}  // namespace tarq::util::json
