#pragma once

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/json/node.hpp"
#include "util/json/read_error.hpp"

namespace tarq::util::json {

// Strict readers of one value into a C++ type, throwing `ReadError`. A type of your own
// becomes readable by declaring `void read_json(const Node&, YourType&)` in its namespace
// (usually with a `Record`, see record.hpp).
void read_json(const Node& node, bool& out);                   // true/false only
void read_json(const Node& node, std::uint8_t& out);           // u8: 0 … 255
void read_json(const Node& node, std::uint16_t& out);          // u16
void read_json(const Node& node, std::uint32_t& out);          // u32
void read_json(const Node& node, std::uint64_t& out);          // u64
void read_json(const Node& node, std::int64_t& out);           // i64
void read_json(const Node& node, double& out);                 // any number
void read_json(const Node& node, float& out);                  // any finite f32 number, rounded
void read_json(const Node& node, std::string& out);            // strings only, not null
void read_json(const Node& node, std::filesystem::path& out);  // a string, as UTF-8
void read_json(const Node& node, nlohmann::json& out);         // anything; last duplicate wins

// Null (or absence, see Record) is nullopt; anything else is read as T.
template <class T>
void read_json(const Node& node, std::optional<T>& out) {
  if (node.is_null()) {
    out.reset();
    return;
  }
  T value{};
  read_json(node, value);
  out = std::move(value);
}

template <class T>
void read_json(const Node& node, std::vector<T>& out) {
  if (node.kind != Node::Kind::kArray)
    fail_invalid_type(node, "a sequence");
  out.clear();
  out.reserve(node.elements.size());
  for (const auto& element : node.elements) {
    T value{};
    read_json(element, value);
    out.push_back(std::move(value));
  }
}

// An object with values of one type; of duplicate names the last one wins.
template <class T, class Compare, class Allocator>
void read_json(const Node& node, std::map<std::string, T, Compare, Allocator>& out) {
  if (node.kind != Node::Kind::kObject)
    fail_invalid_type(node, "a map");
  out.clear();
  for (const auto& member : node.members) {
    T value{};
    read_json(member.value, value);
    out.insert_or_assign(member.name, std::move(value));
  }
}

// For enumerations written as strings: the index of the string in `names`, else
// "unknown variant `v`, expected one of `a`, `b`…"; a non-string is an invalid type
// ("expected <expected>").
std::size_t read_variant_name(const Node& node, std::span<const std::string_view> names,
                              std::string_view expected);
inline std::size_t read_variant_name(const Node& node,
                                     std::initializer_list<std::string_view> names,
                                     std::string_view expected) {
  return read_variant_name(node, std::span(names.begin(), names.size()), expected);
}

}  // namespace tarq::util::json
