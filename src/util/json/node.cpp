/*
 * Converts between the generic JSON value and the node tree, copying strings and recursing into
 * elements and members. A fresh node starts as null, and each case sets the kind together with the
 * one field that belongs to it, leaving the others at their defaults. Going to a node and back can
 * turn a signed integer into an unsigned one.
 */
#include "util/json/node.hpp"

namespace tarq::util::json {

Node from_value(const nlohmann::json& value) {
  Node node;
  switch (value.type()) {
    case nlohmann::json::value_t::boolean:
      node.kind = Node::Kind::kBoolean;
      node.boolean = value.get<bool>();
      break;
    case nlohmann::json::value_t::number_unsigned:
      node.kind = Node::Kind::kUnsigned;
      node.unsigned_value = value.get<std::uint64_t>();
      break;
    case nlohmann::json::value_t::number_integer: {
      const auto number = value.get<std::int64_t>();
      // A value built from an int holds 5 as signed. Moving it to kUnsigned leaves only negatives
      // under kSigned, so 5 has one kind whatever its origin.
      if (number >= 0) {
        node.kind = Node::Kind::kUnsigned;
        node.unsigned_value = static_cast<std::uint64_t>(number);
      } else {
        node.kind = Node::Kind::kSigned;
        node.signed_value = number;
      }
      break;
    }
    case nlohmann::json::value_t::number_float:
      node.kind = Node::Kind::kFloat;
      node.float_value = value.get<double>();
      break;
    case nlohmann::json::value_t::string:
      node.kind = Node::Kind::kString;
      node.string = value.get_ref<const std::string&>();
      break;
    case nlohmann::json::value_t::array:
      node.kind = Node::Kind::kArray;
      node.elements.reserve(value.size());
      for (const auto& element : value)
        node.elements.push_back(from_value(element));
      break;
    case nlohmann::json::value_t::object:
      node.kind = Node::Kind::kObject;
      node.members.reserve(value.size());
      for (const auto& [name, member] : value.items())
        node.members.push_back(Member{name, {}, from_value(member)});
      break;
    default:  // null, discarded, binary
      break;
  }
  return node;
}

nlohmann::json to_value(const Node& node) {
  switch (node.kind) {
    case Node::Kind::kNull:
      return nullptr;
    case Node::Kind::kBoolean:
      return node.boolean;
    case Node::Kind::kUnsigned:
      return node.unsigned_value;
    case Node::Kind::kSigned:
      return node.signed_value;
    case Node::Kind::kFloat:
      return node.float_value;
    case Node::Kind::kString:
      return node.string;
    case Node::Kind::kArray: {
      // Made explicitly so that an empty array stays [] and does not become null.
      auto array = nlohmann::json::array();
      for (const auto& element : node.elements)
        array.push_back(to_value(element));
      return array;
    }
    case Node::Kind::kObject: {
      auto object = nlohmann::json::object();
      // Assignment through operator[] overwrites, so members a=1, a=2 in document order leave a=2.
      for (const auto& member : node.members)
        object[member.name] = to_value(member.value);
      return object;
    }
  }
  // Every named kind returns above; this gives the function a result after the switch.
  return nullptr;
}

}  // namespace tarq::util::json
