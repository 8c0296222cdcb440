/*
 * Fills a record's fields from a node in one of two layouts: an object is matched by member name,
 * an array by position in fields_. Each field's read function stores into its target as the input
 * is walked, so targets may already be written when a later value or the check for missing fields
 * throws.
 */
#include "util/json/record.hpp"

namespace tarq::util::json {

void Record::read(const Node& node) const {
  switch (node.kind) {
    case Node::Kind::kObject:
      read_object(node);
      return;
    case Node::Kind::kArray:
      read_array(node);
      return;
    default:
      fail_invalid_type(node, "struct " + name_);
  }
}

void Record::read_object(const Node& node) const {
  std::vector<bool> seen(fields_.size(), false);
  for (const auto& member : node.members) {
    // A name that matches no field falls out of this loop and is ignored, even when repeated.
    for (std::size_t i = 0; i < fields_.size(); ++i) {
      if (fields_[i].name != member.name)
        continue;
      if (seen[i])
        fail_duplicate_field(member);
      seen[i] = true;
      fields_[i].read(member.value, fields_[i].target);
      break;
    }
  }
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    if (fields_[i].required && !seen[i])
      fail_missing_field(node, fields_[i].name);
  }
}

void Record::read_array(const Node& node) const {
  const auto given = node.elements.size();
  if (given > fields_.size()) {
    throw ReadError(
        "invalid length " + std::to_string(given) + ", expected fewer elements in array",
        node.start);
  }
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    // With three fields and two elements, the third target is left untouched if its field is
    // optional; otherwise the error reports length 2.
    if (i < given) {
      fields_[i].read(node.elements[i], fields_[i].target);
    } else if (fields_[i].required) {
      throw ReadError("invalid length " + std::to_string(given) + ", expected struct " + name_ +
                          " with " + std::to_string(fields_.size()) + " elements",
                      node.end);
    }
  }
}

}  // namespace tarq::util::json
