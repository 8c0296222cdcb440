/*
 * Exercises the declarative reading of JSON into structs: a `Record` is given member names bound
 * to destination fields, then reads a text, a `Node` or a generic value into them. The sample
 * types bring their own `read_json` overloads, through which nested and tagged values are filled.
 * On top of that come tagged variants, string maps and name tables. Most cases pin the full error
 * message, because wording and position are part of the contract; generic values follow the same
 * rules but report no position.
 */
#include "util/json/record.hpp"

#include <gtest/gtest.h>

#include <variant>

#include "support/error_of.hpp"
#include "util/json/tagged.hpp"

namespace tarq::util::json {
namespace {

using test::error_of;

// The equality operator is there for comparing whole vectors of elements in the tests.
struct Inner {
  std::uint8_t level = 0;
  bool operator==(const Inner&) const = default;
};

// Reads the elements of `Sample::inners`. It isn't called by name here; it is picked up as an
// overload for `Inner`, so the name and parameter types have to stay as they are.
void read_json(const Node& node, Inner& out) {
  Record record("Inner");
  record.required("level", out.level);
  record.read(node);
}

struct Sample {
  std::string name;
  std::uint32_t count = 0;
  std::optional<std::string> note;
  bool flag = false;
  std::vector<Inner> inners;
};

// The record writes into the fields of `s`, so `s` must outlive it. The order of the calls is also
// the order of elements when the input is an array.
Record sample_record(Sample& s) {
  Record record("Sample");
  record.required("name", s.name);
  record.required("count", s.count);
  record.optional("note", s.note);
  // The default `true` differs from the member's initial `false`, so a test can tell a filled-in
  // default from an untouched field.
  record.with_default("flag", s.flag, true);
  record.with_default("inners", s.inners, std::vector<Inner>{});
  return record;
}

Sample from_text(std::string_view text) {
  Sample s;
  sample_record(s).read_text(text);
  return s;
}

Sample from_value(const nlohmann::json& value) {
  Sample s;
  sample_record(s).read(value);
  return s;
}

TEST(JsonRecord, FillsFieldsDefaultsAndIgnoresUnknownMembers) {
  // Members come in another order than registered, `extra` is unknown and skipped, and a null
  // `note` leaves the optional empty.
  const auto s = from_text(R"({"extra": {"deep": [1]}, "count": 7, "name": "n", "note": null})");
  EXPECT_EQ(s.name, "n");
  EXPECT_EQ(s.count, 7u);
  EXPECT_FALSE(s.note);
  EXPECT_TRUE(s.flag);
  EXPECT_TRUE(s.inners.empty());

  const auto full = from_text(
      R"({"name": "n", "count": 0, "note": "x", "flag": false, "inners": [{"level": 255}]})");
  EXPECT_EQ(full.note, "x");
  EXPECT_FALSE(full.flag);
  EXPECT_EQ(full.inners, std::vector<Inner>{Inner{255}});
}

TEST(JsonRecord, ReadsArraysPositionally) {
  // Elements map to fields by position: name, count, note, flag. The missing fifth one takes its
  // default.
  const auto s = from_text(R"(["n", 3, null, false])");
  EXPECT_EQ(s.name, "n");
  EXPECT_EQ(s.count, 3u);
  EXPECT_FALSE(s.flag);
  // Too few elements are reported at the closing bracket, column 5 here, and too many at the
  // opening one. One element is too few because `count` is required.
  EXPECT_EQ(error_of([] { from_text(R"(["n"])"); }),
            "invalid length 1, expected struct Sample with 5 elements at line 1 column 5");
  EXPECT_EQ(error_of([] { from_text(R"(["n", 1, null, true, [], 6])"); }),
            "invalid length 6, expected fewer elements in array at line 1 column 1");
}

TEST(JsonRecord, RefusesWithTheReadersMessagesAndPositions) {
  // A missing field is reported at the closing brace, a duplicate at the closing quote of the
  // second name. A wrong scalar is reported at its last character: `4294967296` fills columns 24
  // to 33, hence 33. A wrong container is reported at its opening bracket, as with `{}` in column
  // 37. A null `flag` is an error, since a default stands in only for an absent member.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"({"name": "n"})", "missing field `count` at line 1 column 13"},
      {"{\"name\": \"n\",\n \"name\": \"m\", \"count\": 1}",
       "duplicate field `name` at line 2 column 7"},
      {R"({"name": "n", "count": "7"})",
       "invalid type: string \"7\", expected u32 at line 1 column 26"},
      {R"({"name": "n", "count": -1})",
       "invalid value: integer `-1`, expected u32 at line 1 column 25"},
      {R"({"name": "n", "count": 4294967296})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 33"},
      {R"({"name": "n", "count": 1.5})",
       "invalid type: floating point `1.5`, expected u32 at line 1 column 26"},
      {R"({"name": null, "count": 1})",
       "invalid type: null, expected a string at line 1 column 13"},
      {R"({"name": "n", "count": 1, "flag": null})",
       "invalid type: null, expected a boolean at line 1 column 38"},
      {R"({"name": "n", "count": 1, "inners": [{"level": 256}]})",
       "invalid value: integer `256`, expected u8 at line 1 column 50"},
      {R"({"name": "n", "count": 1, "inners": {}})",
       "invalid type: map, expected a sequence at line 1 column 37"},
      {R"("text")", "invalid type: string \"text\", expected struct Sample at line 1 column 6"},
      {"null", "invalid type: null, expected struct Sample at line 1 column 4"},
  };
  for (const auto& [text, message] : cases)
    EXPECT_EQ(error_of([&] { from_text(text); }), message) << text;
}

TEST(JsonRecord, ReadsGenericValuesByTheSameRulesWithoutPositions) {
  // The literal 2 is stored as a signed integer and still fits the unsigned field; the value
  // decides, not the stored kind.
  const auto s = from_value(nlohmann::json{{"name", "n"}, {"count", 2}, {"note", nullptr}});
  EXPECT_EQ(s.count, 2u);
  EXPECT_FALSE(s.note);
  EXPECT_EQ(from_value(nlohmann::json::array({"n", 4})).count, 4u);

  // A float is refused for an integer field even when it is whole, as 2.0 shows.
  const std::pair<nlohmann::json, std::string_view> cases[] = {
      {nullptr, "invalid type: null, expected struct Sample"},
      {nlohmann::json{{"count", 1}}, "missing field `name`"},
      {nlohmann::json{{"name", "n"}, {"count", -5}}, "invalid value: integer `-5`, expected u32"},
      {nlohmann::json{{"name", "n"}, {"count", 2.0}},
       "invalid type: floating point `2.0`, expected u32"},
      {nlohmann::json{{"name", 1}, {"count", 1}}, "invalid type: integer `1`, expected a string"},
  };
  for (const auto& [value, message] : cases)
    EXPECT_EQ(error_of([&] { from_value(value); }), message) << value.dump();
}

struct Fixed {
  std::uint64_t ms = 0;
};
struct Open {};

void read_json(const Node& node, Fixed& out) {
  Record record("Fixed");
  record.required("ms", out.ms);
  record.read(node);
}

// Has no fields to fill, so members such as `x` and the tag itself are simply ignored.
void read_json(const Node& node, Open& out) {
  Record("Open").read(node);
  (void)out;
}

using Choice = std::variant<Fixed, Open>;

// The names are listed in the order of the alternatives in `Choice`: the position of the matching
// name selects the type to read.
std::string tagged_error(std::string_view text) {
  return error_of([&] {
    Choice choice;
    read_tagged(parse(text), choice, "type", {"fixed", "open"}, "internally tagged enum Choice");
  });
}

TEST(JsonTagged, FindsTheTagAnywhereAndReportsAtTheClosingBrace) {
  Choice choice;
  // The tag comes after the content here, so it has to be found before the remaining members can
  // be read as the chosen type.
  read_tagged(parse(R"({"ms": 5, "type": "fixed"})"), choice, "type", {"fixed", "open"}, "Choice");
  ASSERT_TRUE(std::holds_alternative<Fixed>(choice));
  EXPECT_EQ(std::get<Fixed>(choice).ms, 5u);
  read_tagged(parse(R"({"type": "open", "x": 1})"), choice, "type", {"fixed", "open"}, "Choice");
  EXPECT_TRUE(std::holds_alternative<Open>(choice));

  // Once the value is an object, errors are placed at its closing brace, even for a bad field
  // inside: the string "5" ends in column 27, but the message says 28. A duplicate tag follows
  // this too, unlike a duplicate field of a plain record. An array is refused at its opening
  // bracket.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"({"ms": 5})", "missing field `type` at line 1 column 9"},
      {R"({"type": "fixed"})", "missing field `ms` at line 1 column 17"},
      {R"({"type": "hourly"})",
       "unknown variant `hourly`, expected one of `fixed`, `open` at line 1 column 18"},
      {R"({"type": "open", "type": "open"})", "duplicate field `type` at line 1 column 32"},
      {R"({"type": "fixed", "ms": "5"})",
       "invalid type: string \"5\", expected u64 at line 1 column 28"},
      {R"([1])",
       "invalid type: sequence, expected internally tagged enum Choice at line 1 column 1"},
  };
  for (const auto& [text, message] : cases)
    EXPECT_EQ(tagged_error(text), message) << text;
}

// Unlike a record, a map accepts a repeated key and keeps the later value, so `b` ends as "3".
TEST(JsonReaders, ReadMapsWithTheLastDuplicateWinning) {
  std::map<std::string, std::string> headers;
  read_json(parse(R"({"b": "1", "a": "2", "b": "3"})"), headers);
  EXPECT_EQ(headers, (std::map<std::string, std::string>{{"a", "2"}, {"b", "3"}}));
  EXPECT_EQ(error_of([&] { read_json(parse(R"({"a": 1})"), headers); }),
            "invalid type: integer `1`, expected a string at line 1 column 7");
}

TEST(JsonReaders, ReadVariantNamesInTableOrder) {
  const auto node = parse(R"("continue")");
  // The result is the zero-based index into the list, so reordering the names changes what callers
  // get.
  EXPECT_EQ(read_variant_name(node, {"abort", "continue", "escalate"}, "FailureAction"), 1u);
  EXPECT_EQ(error_of([] {
              read_variant_name(parse(R"("stop")"), {"abort", "continue", "escalate"}, "x");
            }),
            "unknown variant `stop`, expected one of `abort`, `continue`, `escalate` at line 1 "
            "column 6");
  // With a single allowed name the message leaves out "one of".
  EXPECT_EQ(error_of([] { read_variant_name(parse(R"("b")"), {"a"}, "x"); }),
            "unknown variant `b`, expected `a` at line 1 column 3");
}

}  // namespace
}  // namespace tarq::util::json
