#pragma once

// The vocabulary for declaring a record's JSON members once and deriving its readers and
// writers from that one list. A type is declared by a `describe_members` function in its
// own namespace, listing the members in declaration order (the order records are written
// in, and the positional order when read from an array):
//
//   void describe_members(auto& m, util::json::MaybeConst<StepPolicy> auto& policy) {
//     m.record("StepPolicy");                             // "expected struct StepPolicy"
//     m.defaulted("max_attempts", policy.max_attempts);  // absent: the member's initializer
//     m.required("backoff", policy.backoff);             // absent: "missing field `backoff`"
//   }
//
// A tagged type (a std::variant, or a record holding one) names its alternative with
// `m.tag("type", variant, kNames)` and lists the alternative's own members, declared by
// the alternative's describe_members, with `m.alternative(variant)`. A std::optional member
// is null when absent; an enumeration is one of the strings of `Names names_of(Enum)` in
// its namespace. Readers: member_reader.hpp; a described type or enumeration that is itself
// a member is read, like any Record field, through a `read_json(const Node&, T&)` in its
// namespace that calls read_members or read_name. Writers walk the members with
// MemberWriter below and keep their own rules (layout, member order, number format).

#include <concepts>
#include <cstddef>
#include <span>
#include <string_view>
#include <type_traits>
#include <variant>

namespace tarq::util::json {

// The JSON strings of an enumeration's values or of a tagged variant's alternatives, in
// their declaration order, and what a reading error expects of a value that is none of
// them ("enum FailureAction", "internally tagged enum Trigger").
struct Names {
  std::span<const std::string_view> strings;
  std::string_view expected;

  // A reference into the static table: writers may keep it while they gather members.
  const std::string_view& operator[](std::size_t index) const { return strings[index]; }
};

// A describe_members parameter: readers pass a T to fill, writers a const T.
template <class Self, class T>
concept MaybeConst = std::same_as<std::remove_const_t<Self>, T>;

// Only a stand-in for the visitors in the check below.
struct AnyMembers;

// T has a describe_members declaration.
template <class T>
concept Described = requires(AnyMembers& members, T& value) {
  describe_members(members, value);
};

// An enumeration whose JSON strings come from `Names names_of(Enum)` in its namespace.
template <class T>
concept Named = std::is_enum_v<T> && requires(T value) {
  { names_of(value) } -> std::same_as<Names>;
};

template <Named Enum>
std::string_view name_of(Enum value) {
  return names_of(value)[static_cast<std::size_t>(value)];
}

// Walks the members of a described value and hands each to `sink.member(name, value)`,
// in declaration order; a tag comes as its string. What is handed over is the value's own
// member or a string of a static table, so a sink may keep references while the value
// lives. Whether a member is required or defaulted matters only to readers.
template <class Sink>
class MemberWriter {
 public:
  explicit MemberWriter(Sink& sink) : sink_(sink) {}

  void record(std::string_view) {}

  template <class T>
  void required(std::string_view name, const T& value) {
    sink_.member(name, value);
  }

  template <class T>
  void defaulted(std::string_view name, const T& value) {
    sink_.member(name, value);
  }

  template <class Variant>
  void tag(std::string_view name, const Variant& variant, const Names& names) {
    sink_.member(name, names[variant.index()]);
  }

  template <class Variant>
  void alternative(const Variant& variant) {
    std::visit([this](const auto& chosen) { describe_members(*this, chosen); }, variant);
  }

 private:
  Sink& sink_;
};

// Hands the members of `value` to `sink`.
template <class Sink, Described T>
void write_members(Sink& sink, const T& value) {
  MemberWriter<Sink> writer(sink);
  describe_members(writer, value);
}

}  // namespace tarq::util::json
