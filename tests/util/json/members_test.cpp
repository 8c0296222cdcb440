/*
 * Checks JSON records that are described once, by a describe_members() overload, and then both
 * read and written from that description. The sample types cover a plain record, an enum stored by
 * name and a tagged variant. Writing goes through write_members() into a sink that lists the
 * members as text; reading goes through parse() and read_members(), whose error messages are
 * compared with their exact positions.
 */
#include "util/json/members.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <variant>

#include "support/error_of.hpp"
#include "util/json/member_reader.hpp"
#include "util/json/parse.hpp"

namespace tarq::util::json {
namespace {

using test::error_of;

enum class Colour { kRed, kGreen };

// In the order of the enumerators, since a name stands for the enumerator at the same place: "red"
// is 0, kRed.
constexpr std::string_view kColourNames[] = {"red", "green"};

// The argument only selects the overload by its type; its value is not used.
constexpr Names names_of(Colour) {
  return {kColourNames, "enum Colour"};
}

void read_json(const Node& node, Colour& out) {
  read_name(node, out);
}

// A record holding a variant, like a stored run state: tag first, members common to every
// alternative, the alternative's own members, then one more common member.
struct Job {
  struct Waiting {};
  struct Running {
    std::uint32_t step = 0;
    Colour colour = Colour::kGreen;
  };

  std::string name;
  std::variant<Waiting, Running> detail;
  std::optional<std::string> note;
  std::uint64_t retries = 4;
};

// In the order of the variant's alternatives: index 0 is Waiting and index 1 is Running.
constexpr std::string_view kJobStates[] = {"waiting", "running"};

// Empty but needed: the call for the current alternative must find an overload for Waiting too.
void describe_members(auto&, MaybeConst<Job::Waiting> auto&) {}

void describe_members(auto& m, MaybeConst<Job::Running> auto& running) {
  m.required("step", running.step);
  m.defaulted("colour", running.colour);
}

// One template serves both directions, as MaybeConst admits a const Job for writing and a mutable
// one for reading. The order of the calls is the order written: state, name, the alternative's
// members, note, retries.
void describe_members(auto& m, MaybeConst<Job> auto& job) {
  m.tag("state", job.detail, {kJobStates, "internally tagged enum Job"});
  m.required("name", job.name);
  m.alternative(job.detail);
  m.defaulted("note", job.note);
  m.defaulted("retries", job.retries);
}

struct Point {
  std::uint32_t x = 0;
  std::uint32_t y = 7;
};

void describe_members(auto& m, MaybeConst<Point> auto& point) {
  // The name that error messages use, as in "expected struct Point".
  m.record("Point");
  m.required("x", point.x);
  m.defaulted("y", point.y);
}

// Writes `name=value;` per member, in the order the writer is given them.
struct ListSink {
  template <class T>
  void member(std::string_view name, const T& value) {
    text += std::string(name) + "=" + as_text(value) + ";";
  }

  static std::string as_text(const std::string& value) { return value; }
  static std::string as_text(std::string_view value) { return std::string(value); }
  // Also takes the 32-bit `step`, which is widened on the call.
  static std::string as_text(std::uint64_t value) { return std::to_string(value); }
  static std::string as_text(Colour value) { return std::string(name_of(value)); }
  static std::string as_text(const std::optional<std::string>& value) {
    return value ? *value : "-";
  }

  std::string text;
};

template <class T>
std::string listed(const T& value) {
  ListSink sink;
  write_members(sink, value);
  return sink.text;
}

template <class T>
std::string read_error(std::string_view text) {
  // The parsing happens inside the callback too, so the text returned may come from a syntax error
  // as well as from a member.
  return error_of([&] {
    T value;
    read_members(parse(text), value);
  });
}

TEST(JsonMembers, WritersGetTheTagFirstThenTheDeclaredOrder) {
  EXPECT_EQ(listed(Job{"j", Job::Running{3, Colour::kRed}, "n", 1}),
            "state=running;name=j;step=3;colour=red;note=n;retries=1;");
  EXPECT_EQ(listed(Job{"j", Job::Waiting{}, std::nullopt, 1}),
            "state=waiting;name=j;note=-;retries=1;");
}

// Nothing of the old contents survives: with colour, note and retries absent, the job gets green,
// no note and 4 again, not red, "old note" and 1. The tag is found although it comes last in the
// text.
TEST(JsonMembers, ReadingStartsFromTheInitializersAndFollowsTheTag) {
  Job job{"old", Job::Running{9, Colour::kRed}, "old note", 1};
  read_members(parse(R"({"name": "j", "step": 2, "state": "running"})"), job);
  EXPECT_EQ(listed(job), "state=running;name=j;step=2;colour=green;note=-;retries=4;");

  // The text in `step` would be wrong for Running, but Waiting has no such member, so it is passed
  // over.
  read_members(parse(R"({"state": "waiting", "name": "k", "step": "ignored", "note": null})"), job);
  EXPECT_EQ(listed(job), "state=waiting;name=k;note=-;retries=4;");

  Point point{1, 1};
  read_members(parse("[5]"), point);  // positional, like any record
  EXPECT_EQ(point.x, 5u);
  EXPECT_EQ(point.y, 7u);
}

// The first text is 31 characters long, so column 31 is its closing brace. A sequence is refused
// at its opening bracket instead.
TEST(JsonMembers, ErrorsInsideATaggedObjectAreReportedAtItsClosingBrace) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"({"state": "running", "step": 1})", "missing field `name` at line 1 column 31"},
      {R"({"state": "running", "name": "j"})", "missing field `step` at line 1 column 33"},
      {R"({"state": "running", "name": "j", "step": 1, "colour": "blue"})",
       "unknown variant `blue`, expected one of `red`, `green` at line 1 column 62"},
      {R"({"state": "waiting", "name": "j", "name": "k"})",
       "duplicate field `name` at line 1 column 46"},
      {R"({"state": "paused", "name": "j"})",
       "unknown variant `paused`, expected one of `waiting`, `running` at line 1 column 32"},
      {R"(["waiting", "j"])",
       "invalid type: sequence, expected internally tagged enum Job at line 1 column 1"},
  };
  for (const auto& [text, message] : cases)
    EXPECT_EQ(read_error<Job>(text), message) << text;
}

TEST(JsonMembers, ErrorsInAPlainRecordStayWhereTheyHappen) {
  EXPECT_EQ(read_error<Point>(R"({"x": 1,
      "y": -1})"),
            "invalid value: integer `-1`, expected u32 at line 2 column 13");
  EXPECT_EQ(read_error<Point>(R"("x")"),
            "invalid type: string \"x\", expected struct Point at line 1 column 3");
  // Fails for want of x alone; y has a default, and a sequence of one element is enough.
  EXPECT_EQ(read_error<Point>("[]"),
            "invalid length 0, expected struct Point with 2 elements at line 1 column 2");
}

}  // namespace
}  // namespace tarq::util::json
