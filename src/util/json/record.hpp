#pragma once

// Strict reading of JSON records (workflow documents, the vault blob, relay records, step
// parameters), one set of rules for JSON text and for generic values:
//   - an object's members are matched to fields by exact name; other members are ignored;
//   - a field given twice is "duplicate field `x`"; a required field that is absent is
//     "missing field `x`"; a field with a default takes it when absent;
//   - `optional` fields are nullopt when absent or null; every other field refuses null;
//   - types are strict ("invalid type: string \"x\", expected u64", "invalid value:
//     integer `-1`, expected u8"); integers are refused when negative, fractional or out
//     of range;
//   - a JSON array is read positionally, one element per field in declaration order;
//     trailing elements may be left out for fields that are not required;
//   - anything else is "invalid type: null, expected struct CopyParams" and the like.
// Errors are `ReadError`s (a `tarq::Error`); from JSON text they end with
// " at line L column C".
//
// A step kind's parameters:
//
//   struct CopyParams {
//     std::string from;
//     std::optional<std::string> input_var;
//     bool overwrite = false;
//   };
//
//   CopyParams read_copy_params(const nlohmann::json& params) {
//     CopyParams p;
//     util::json::Record record("CopyParams");
//     record.required("from", p.from);
//     record.optional("input_var", p.input_var);
//     record.with_default("overwrite", p.overwrite, false);
//     with_context("parse local_copy params", [&] { record.read(params); });
//     return p;
//   }
//
// Nested records: declare `void read_json(const Node& node, Inner& out)` in Inner's
// namespace, build a Record there and call `record.read(node)`; a field of type Inner,
// std::vector<Inner> or std::optional<Inner> then reads through it. Whole documents:
// `record.read_text(bytes)` or `read_text<T>(bytes)`. Types that are also written declare
// their members once instead (members.hpp) and are read by member_reader.hpp.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/json/node.hpp"
#include "util/json/parse.hpp"
#include "util/json/readers.hpp"

namespace tarq::util::json {

// The fields of one record, bound to where their values go. Declare them in the record's
// declaration order (that order is also the positional order), then call `read` once.
class Record {
 public:
  // `name` is what errors about the whole value say: "expected struct <name>".
  explicit Record(std::string name) : name_(std::move(name)) {}

  template <class T>
  void required(std::string name, T& target) {
    fields_.push_back({std::move(name), &target, &read_into<T>, true});
  }

  // nullopt when the member is absent or null.
  template <class T>
  void optional(std::string name, std::optional<T>& target) {
    target.reset();
    fields_.push_back({std::move(name), &target, &read_into<std::optional<T>>, false});
  }

  // `fallback` when the member is absent; null is refused like any wrong type.
  template <class T, class Default>
  void with_default(std::string name, T& target, Default&& fallback) {
    target = std::forward<Default>(fallback);
    defaulted(std::move(name), target);
  }

  // `target` keeps the value it has when the member is absent; null is refused unless
  // `target` is a std::optional.
  template <class T>
  void defaulted(std::string name, T& target) {
    fields_.push_back({std::move(name), &target, &read_into<T>, false});
  }

  void read(const Node& node) const;
  void read(const nlohmann::json& value) const { read(from_value(value)); }
  void read_text(std::string_view text) const { read(parse(text)); }

 private:
  struct Field {
    std::string name;
    void* target;
    void (*read)(const Node&, void*);
    bool required;
  };

  template <class T>
  static void read_into(const Node& node, void* target) {
    read_json(node, *static_cast<T*>(target));
  }

  void read_object(const Node& node) const;
  void read_array(const Node& node) const;

  std::string name_;
  std::vector<Field> fields_;
};

// One JSON text, or one generic value, read as T.
template <class T>
T read_text(std::string_view text) {
  T value{};
  read_json(parse(text), value);
  return value;
}

template <class T>
T read_value(const nlohmann::json& generic) {
  T value{};
  read_json(from_value(generic), value);
  return value;
}

}  // namespace tarq::util::json
