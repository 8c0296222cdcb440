/*
 * Builds indented JSON in one string as the calls arrive. Array elements get their comma and line
 * break from before_value(); members get theirs from key(), and the member's value then follows on
 * the same line. The stack empty_ has one flag per open container, so its size is also the
 * indentation depth. Inside an object, key() has to precede each value.
 */
#include "util/json/pretty_writer.hpp"

#include <cmath>

#include "util/json/compact_writer.hpp"
#include "util/json/number_format.hpp"
#include "util/json_string.hpp"

namespace tarq::util::json {

void PrettyWriter::key(std::string_view name) {
  if (!empty_.back())
    out_.push_back(',');
  empty_.back() = false;
  new_line();
  append_json_string(out_, name);
  out_ += ": ";
  after_key_ = true;
}

void PrettyWriter::null() {
  before_value();
  out_ += "null";
}

void PrettyWriter::boolean(bool value) {
  before_value();
  out_ += value ? "true" : "false";
}

void PrettyWriter::string(std::string_view text) {
  before_value();
  append_json_string(out_, text);
}

void PrettyWriter::unsigned_integer(std::uint64_t value) {
  before_value();
  append_unsigned(out_, value);
}

void PrettyWriter::float32(float value) {
  before_value();
  if (std::isfinite(value))
    append_float32(out_, value);
  else
    out_ += "null";
}

void PrettyWriter::value(const nlohmann::json& generic) {
  if (generic.is_object()) {
    begin_object();
    for (const auto& [name, member] : generic.items()) {
      key(name);
      value(member);
    }
    end_object();
  } else if (generic.is_array()) {
    begin_array();
    for (const auto& element : generic)
      value(element);
    end_array();
  } else {
    // Only scalars need this call: the begin functions make it themselves, and a second one inside
    // a container would write another comma.
    before_value();
    append_compact(out_, generic);
  }
}

void PrettyWriter::open(char bracket) {
  before_value();
  out_.push_back(bracket);
  empty_.push_back(true);
}

void PrettyWriter::close(char bracket) {
  const bool empty = empty_.back();
  empty_.pop_back();
  // The container's flag is already popped, so the closing bracket is indented one level less than
  // the contents.
  if (!empty)
    new_line();
  out_.push_back(bracket);
}

void PrettyWriter::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (empty_.empty())
    return;
  if (!empty_.back())
    out_.push_back(',');
  empty_.back() = false;
  new_line();
}

void PrettyWriter::new_line() {
  out_.push_back('\n');
  out_.append(2 * empty_.size(), ' ');
}

}  // namespace tarq::util::json
