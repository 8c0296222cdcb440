#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace tarq::util::json {

// Writes indented JSON: two spaces per level, one member or element per line, ": " after
// member names, "[]" and "{}" for empty containers, no newline after the last character.
// Members are written in the order they are given.
class PrettyWriter {
 public:
  void begin_object() { open('{'); }
  void end_object() { close('}'); }
  void begin_array() { open('['); }
  void end_array() { close(']'); }
  void key(std::string_view name);

  void null();
  void boolean(bool value);
  void string(std::string_view text);
  void unsigned_integer(std::uint64_t value);
  void float32(float value);  // shortest 32-bit digits; non-finite as null
  // A generic value, its object members in the value's own (ascending) order.
  void value(const nlohmann::json& generic);

  std::string take() { return std::move(out_); }

 private:
  void open(char bracket);
  void close(char bracket);
  void before_value();
  void new_line();

  std::string out_;
  std::vector<bool> empty_;  // per open container: nothing written in it yet
  bool after_key_ = false;
};

}  // namespace tarq::util::json
