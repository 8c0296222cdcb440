#pragma once

#include <initializer_list>
#include <span>
#include <string_view>
#include <utility>
#include <variant>

#include "util/json/readers.hpp"

namespace tarq::util::json {

// Reads an internally tagged object: its member `tag` (anywhere in the object) names the
// alternative of `out`, in the order of `tags`; the alternative is then read from the same
// object (its own reader ignores the tag member as an unknown one). Errors: "missing field
// `type`", "duplicate field `type`", "unknown variant `v`, expected one of …", and a
// non-object is "invalid type: …, expected <expected>". Every error found inside the object
// is reported at its closing brace, since the whole object is needed to know its variant.
std::size_t read_tag(const Node& node, std::string_view tag, std::span<const std::string_view> tags,
                     std::string_view expected);
inline std::size_t read_tag(const Node& node, std::string_view tag,
                            std::initializer_list<std::string_view> tags,
                            std::string_view expected) {
  return read_tag(node, tag, std::span(tags.begin(), tags.size()), expected);
}

// Runs `body` and moves the position of any `ReadError` it throws to `position`.
template <class Body>
void reporting_at(Position position, Body&& body) {
  try {
    std::forward<Body>(body)();
  } catch (const ReadError& error) {
    throw ReadError(error.reason(), position);
  }
}

template <class Alternative, class Variant>
void read_alternative(const Node& object, Variant& out) {
  Alternative alternative{};
  read_json(object, alternative);
  out = std::move(alternative);
}

template <class... Alternatives>
void read_tagged(const Node& node, std::variant<Alternatives...>& out, std::string_view tag,
                 std::initializer_list<std::string_view> tags, std::string_view expected) {
  using Variant = std::variant<Alternatives...>;
  using Reader = void (*)(const Node&, Variant&);
  static constexpr Reader kReaders[] = {&read_alternative<Alternatives, Variant>...};
  const auto index = read_tag(node, tag, tags, expected);
  reporting_at(node.end, [&] { kReaders[index](node, out); });
}

}  // namespace tarq::util::json
