/*
 * Renders a WorkflowConfig in two forms through two parallel overload sets: `write` streams
 * indented text, and `value_of` builds a generic JSON value. In both, a described type hands a
 * small adapter to write_members, which calls back `member` for each field, and that picks the
 * overload for the field's type and so recurses. A new kind of field therefore needs an overload
 * in both sets.
 */
#include "workflow/workflow_writer.hpp"

#include <cmath>
#include <concepts>
#include <optional>
#include <vector>

#include "base/error.hpp"
#include "platform/path_text.hpp"
#include "util/json/members.hpp"
#include "util/json/pretty_writer.hpp"
#include "workflow/workflow_members.hpp"

namespace tarq::workflow {
namespace {

using util::json::PrettyWriter;

// The indented document: members in declaration order, 32-bit floats in their own
// shortest digits.
template <util::json::Described T>
void write(PrettyWriter& out, const T& value);

// Takes every unsigned width, so the 8-bit max_attempts comes out as the number 3 and not as a
// character.
template <std::unsigned_integral Unsigned>
void write(PrettyWriter& out, Unsigned number) {
  out.unsigned_integer(number);
}

void write(PrettyWriter& out, float number) {
  out.float32(number);
}

void write(PrettyWriter& out, std::string_view text) {
  out.string(text);
}

// Paths and generic values only as themselves: both would take a string as well.
template <std::same_as<std::filesystem::path> Path>
void write(PrettyWriter& out, const Path& path) {
  out.string(platform::path_text_or_throw(path));
}

template <std::same_as<nlohmann::json> Generic>
void write(PrettyWriter& out, const Generic& generic) {
  out.value(generic);
}

template <util::json::Named Enum>
void write(PrettyWriter& out, Enum value) {
  out.string(util::json::name_of(value));
}

// An empty optional is written as null, so an unsigned workflow still shows its "signature" key.
template <class T>
void write(PrettyWriter& out, const std::optional<T>& value) {
  if (value)
    write(out, *value);
  else
    out.null();
}

template <class T>
void write(PrettyWriter& out, const std::vector<T>& values) {
  out.begin_array();
  for (const auto& value : values)
    write(out, value);
  out.end_array();
}

// Adapter that write_members drives: the key has to go out before its value, and nested values go
// to the same writer.
struct PrettyMembers {
  template <class T>
  void member(std::string_view name, const T& value) {
    out.key(name);
    write(out, value);
  }

  PrettyWriter& out;
};

// Declared ahead of the other overloads so that the optional and vector versions can call it for
// the records they hold.
template <util::json::Described T>
void write(PrettyWriter& out, const T& value) {
  PrettyMembers members{out};
  out.begin_object();
  util::json::write_members(members, value);
  out.end_object();
}

// The generic value: the same members, object keys in the value's own ascending order and
// 32-bit floats widened to 64 bits.
template <util::json::Described T>
nlohmann::json value_of(const T& value);

template <std::unsigned_integral Unsigned>
nlohmann::json value_of(Unsigned number) {
  return number;
}

nlohmann::json value_of(float number) {
  const auto wide = static_cast<double>(number);
  // JSON has no infinity or NaN, so these become null.
  return std::isfinite(wide) ? nlohmann::json(wide) : nlohmann::json(nullptr);
}

nlohmann::json value_of(std::string_view text) {
  return text;
}

template <std::same_as<std::filesystem::path> Path>
nlohmann::json value_of(const Path& path) {
  return platform::path_text_or_throw(path);
}

template <std::same_as<nlohmann::json> Generic>
nlohmann::json value_of(const Generic& generic) {
  return generic;
}

template <util::json::Named Enum>
nlohmann::json value_of(Enum value) {
  return util::json::name_of(value);
}

template <class T>
nlohmann::json value_of(const std::optional<T>& value) {
  return value ? value_of(*value) : nlohmann::json(nullptr);
}

template <class T>
nlohmann::json value_of(const std::vector<T>& values) {
  // Made an array explicitly: a default-constructed value would leave an empty vector as null
  // instead of [].
  auto array = nlohmann::json::array();
  for (const auto& value : values)
    array.push_back(value_of(value));
  return array;
}

// Counterpart of PrettyMembers that collects into an object; the object sorts its keys, so the
// order of the calls is lost here.
struct ValueMembers {
  template <class T>
  void member(std::string_view name, const T& value) {
    object.emplace(std::string(name), value_of(value));
  }

  nlohmann::json object = nlohmann::json::object();
};

template <util::json::Described T>
nlohmann::json value_of(const T& value) {
  ValueMembers members;
  util::json::write_members(members, value);
  // A member of a local is not moved implicitly on return, so without std::move the whole tree
  // would be copied.
  return std::move(members.object);
}

}  // namespace

std::string to_pretty_json(const WorkflowConfig& workflow) {
  PrettyWriter out;
  write(out, workflow);
  return out.take();
}

nlohmann::json to_json_value(const WorkflowConfig& workflow) {
  return value_of(workflow);
}

}  // namespace tarq::workflow
