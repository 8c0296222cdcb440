#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace tarq::util::json {

// Where a character stands in a JSON text: 1-based line, 1-based byte column. Line 0 means
// the value did not come from text (it came from a generic value) and has no position.
struct Position {
  std::uint32_t line = 0;
  std::uint32_t column = 0;

  bool known() const { return line != 0; }
};

struct Member;

// One JSON value as read, keeping what a generic `nlohmann::json` loses: every object
// member in document order (duplicates included), where each value stands in its text,
// and whether a number was written as an integer.
struct Node {
  enum class Kind { kNull, kBoolean, kUnsigned, kSigned, kFloat, kString, kArray, kObject };

  Kind kind = Kind::kNull;
  bool boolean = false;
  std::uint64_t unsigned_value = 0;  // kUnsigned: non-negative integers
  std::int64_t signed_value = 0;     // kSigned: negative integers
  double float_value = 0;            // kFloat: fractions, exponents, integers past 64 bits
  std::string string;
  std::vector<Node> elements;
  std::vector<Member> members;
  // First and last character of the value ('{' and '}' for an object).
  Position start;
  Position end;

  bool is_null() const { return kind == Kind::kNull; }
};

struct Member {
  std::string name;
  Position name_end;  // the closing quotation mark of the name
  Node value;
};

// The same value without positions. An integer stored as signed but non-negative counts
// as unsigned.
Node from_value(const nlohmann::json& value);

// The generic value of `node`; of duplicate member names the last one wins.
nlohmann::json to_value(const Node& node);

}  // namespace tarq::util::json
