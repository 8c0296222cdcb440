/*
 * Serializes a generic JSON value by recursing over it and appending to one string owned by the
 * caller. Containers write their own brackets and commas, while strings and floats go to shared
 * formatters. Text already in `out` stays in front, and the recursion goes as deep as the value is
 * nested.
 */
#include "util/json/compact_writer.hpp"

#include <charconv>
#include <cmath>

#include "util/json/number_format.hpp"
#include "util/json_string.hpp"

namespace tarq::util::json {
namespace {

template <class Integer>
void append_integer(std::string& out, Integer value) {
  // The longest 64-bit values, such as -9223372036854775808, take 20 characters, so to_chars
  // cannot run out of room.
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value);
  out.append(digits, end.ptr);
}

}  // namespace

void append_compact(std::string& out, const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::object: {
      out.push_back('{');
      bool first = true;
      // get_ref borrows the stored map; get would copy the whole subtree at each level.
      for (const auto& [name, member] : value.get_ref<const nlohmann::json::object_t&>()) {
        if (!first)
          out.push_back(',');
        first = false;
        append_json_string(out, name);
        out.push_back(':');
        append_compact(out, member);
      }
      out.push_back('}');
      return;
    }
    case nlohmann::json::value_t::array: {
      out.push_back('[');
      bool first = true;
      for (const auto& element : value.get_ref<const nlohmann::json::array_t&>()) {
        if (!first)
          out.push_back(',');
        first = false;
        append_compact(out, element);
      }
      out.push_back(']');
      return;
    }
    case nlohmann::json::value_t::string:
      append_json_string(out, value.get_ref<const std::string&>());
      return;
    case nlohmann::json::value_t::boolean:
      out += value.get<bool>() ? "true" : "false";
      return;
    // Signed and unsigned are read as their own types, since 18446744073709551615 does not fit in
    // int64_t.
    case nlohmann::json::value_t::number_unsigned:
      append_integer(out, value.get<std::uint64_t>());
      return;
    case nlohmann::json::value_t::number_integer:
      append_integer(out, value.get<std::int64_t>());
      return;
    case nlohmann::json::value_t::number_float: {
      const double number = value.get<double>();
      // JSON has no literal for NaN or infinity.
      if (std::isfinite(number))
        append_float64(out, number);
      else
        out += "null";
      return;
    }
    default:  // null, discarded, binary
      out += "null";
      return;
  }
}

}  // namespace tarq::util::json
