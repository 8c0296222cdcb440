#include "util/json/tagged.hpp"

namespace tarq::util::json {

std::size_t read_tag(const Node& node, std::string_view tag, std::span<const std::string_view> tags,
                     std::string_view expected) {
  if (node.kind != Node::Kind::kObject)
    fail_invalid_type(node, expected);
  const Node* value = nullptr;
  for (const auto& member : node.members) {
    if (member.name != tag)
      continue;
    if (value != nullptr)
      throw ReadError("duplicate field `" + member.name + "`", node.end);
    value = &member.value;
  }
  if (value == nullptr)
    fail_missing_field(node, tag);
  std::size_t index = 0;
  reporting_at(node.end, [&] { index = read_variant_name(*value, tags, "variant identifier"); });
  return index;
}

}  // namespace tarq::util::json
