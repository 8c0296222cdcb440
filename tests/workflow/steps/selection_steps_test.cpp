/*
 * Checks the collect step, which lists matching files into a run variable, and the filter step,
 * which narrows such a list. Steps are built from JSON params and run against a RunContext, whose
 * vars carry the list in and out. The filter's keep-or-drop rule is also called directly with a
 * table of cases.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "support/run_step.hpp"
#include "support/temp_dir.hpp"
#include "workflow/steps/filter.hpp"

namespace tarq::workflow::steps {
namespace {
using nlohmann::json;
using test::TempDir;
using test::write_text;

TEST(CollectStepTest, WritesTheListAndSummarises) {
  TempDir dir;
  write_text(dir / "in/a.txt", "1");
  write_text(dir / "in/sub/b.txt", "22");
  write_text(dir / "in/c.bin", "");
  // Of the three files, c.bin fails the pattern and sub/b.txt is reached only through recursive,
  // which gives the count of 2. The unknown param extra must not stop the build, and leaving out
  // output_var stores the list under files.
  auto step = test::build_step("collect", {{"from_dir", (dir / "in").string()},
                                           {"filter", "*.txt"},
                                           {"recursive", true},
                                           {"extra", "ignored"}});
  RunContext context;
  EXPECT_EQ(test::step_output(*step, context), (json{{"count", 2},
                                                     {"filter", "*.txt"},
                                                     {"from_dir", (dir / "in").string()},
                                                     {"output_var", "files"}}));
  EXPECT_EQ(context.vars.at("files").size(), 2u);
}

TEST(CollectStepTest, AMissingFolderGivesAnEmptyList) {
  TempDir dir;
  auto step =
      test::build_step("collect", {{"from_dir", (dir / "none").string()}, {"output_var", "found"}});
  RunContext context;
  // A missing folder is not a step failure: the count is 0 and the variable is still set, so a
  // later step finds a list rather than nothing.
  EXPECT_EQ(test::step_output(*step, context).at("count"), 0);
  EXPECT_EQ(context.vars.at("found"), json::array());
}

TEST(CollectStepTest, NeedsAFolder) {
  EXPECT_EQ(test::build_failure("collect", json::object()),
            "parse collect params: missing field `from_dir`");
}

// The entry is free JSON, not a struct, so the table can also hold numbers, arrays and members of
// the wrong type.
struct FilterCase {
  const char* name;
  json conditions;
  json entry;
  bool kept;
};

// An entry must meet all the conditions that are set, and both size limits are inclusive. A member
// that a condition needs but that is missing or of the wrong type drops the entry.
TEST(FilterTest, KeepsEntriesByTable) {
  // A fixed clock makes the ages exact: with max_age_ms 100, an mtime of 999,900 is 100 old and
  // stays, while 999,899 is 101 old and goes. An mtime of 1,005,000 lies in the future and stays
  // even at a limit of 0, where a plain unsigned subtraction would wrap to a huge age.
  const std::uint64_t now = 1'000'000;
  const FilterCase cases[] = {
      {"no conditions keep anything", json::object(), json(42), true},
      {"min_size drops 0", {{"min_size", 1}}, {{"size", 0}}, false},
      {"min_size drops missing size", {{"min_size", 1}}, {{"path", "/a"}}, false},
      {"min_size drops a fraction", {{"min_size", 1}}, {{"size", 1.5}}, false},
      {"min_size keeps its bound", {{"min_size", 1}}, {{"size", 1}}, true},
      {"max_size keeps its bound", {{"max_size", 10}}, {{"size", 10}}, true},
      {"max_size drops larger", {{"max_size", 10}}, {{"size", 11}}, false},
      {"size must not be negative", {{"max_size", 10}}, {{"size", -1}}, false},
      {"not an object", {{"max_size", 10}}, json::array({1}), false},
      {"name_glob on path", {{"name_glob", "*.TXT"}}, {{"path", "/d/a.txt"}}, true},
      {"name_glob prefers path",
       {{"name_glob", "*.txt"}},
       {{"path", "/d/a.csv"}, {"name", "a.txt"}},
       false},
      {"name_glob falls back to name",
       {{"name_glob", "*.txt"}},
       {{"path", 5}, {"name", "a.txt"}},
       true},
      {"name_glob without text", {{"name_glob", "*"}}, {{"size", 1}}, false},
      {"max_age keeps recent", {{"max_age_ms", 100}}, {{"mtime_ms", now - 100}}, true},
      {"max_age drops old", {{"max_age_ms", 100}}, {{"mtime_ms", now - 101}}, false},
      {"max_age keeps future", {{"max_age_ms", 0}}, {{"mtime_ms", now + 5000}}, true},
      {"all conditions together",
       {{"min_size", 1}, {"max_size", 5}, {"name_glob", "a.txt"}, {"max_age_ms", 10}},
       {{"size", 3}, {"path", "/x/A.TXT"}, {"mtime_ms", now}},
       true},
  };
  for (const auto& c : cases) {
    FileConditions conditions;
    // Only keys present in the row are copied, so an absent condition stays at its default and
    // differs from one set to 0, as in the max_age row for a future file.
    if (c.conditions.contains("min_size"))
      conditions.min_size = c.conditions["min_size"];
    if (c.conditions.contains("max_size"))
      conditions.max_size = c.conditions["max_size"];
    if (c.conditions.contains("name_glob"))
      conditions.name_glob = c.conditions["name_glob"];
    if (c.conditions.contains("max_age_ms"))
      conditions.max_age_ms = c.conditions["max_age_ms"];
    EXPECT_EQ(keeps_file_entry(c.entry, conditions, now), c.kept) << c.name;
  }
}

TEST(FilterTest, ReplacesTheInputWithoutAnOutputVariable) {
  RunContext context;
  // The size 0 entry is below the minimum and "junk" is not an object, so one of three is kept and
  // removed is 3 - 1 = 2. Both variable names default to files, so the result overwrites the
  // input.
  context.vars["files"] = json::array({{{"size", 0}}, {{"size", 9}}, "junk"});
  auto step = test::build_step("filter", {{"min_size", 1}});
  EXPECT_EQ(test::step_output(*step, context), (json{{"initial", 3},
                                                     {"input_var", "files"},
                                                     {"kept", 1},
                                                     {"output_var", "files"},
                                                     {"removed", 2}}));
  EXPECT_EQ(context.vars.at("files"), json::array({{{"size", 9}}}));
}

TEST(FilterTest, WritesItsOwnOutputVariableAndKeepsOrder) {
  RunContext context;
  context.vars["in"] = json::array({{{"name", "b.txt"}}, {{"name", "c.csv"}}, {{"name", "a.txt"}}});
  auto step = test::build_step(
      "filter", {{"input_var", "in"}, {"output_var", "out"}, {"name_glob", "*.txt"}});
  EXPECT_EQ(test::step_output(*step, context).at("output_var"), "out");
  // b.txt stays ahead of a.txt because the filter keeps the input order and does not sort. The
  // input list still has its three entries afterwards.
  EXPECT_EQ(context.vars.at("out"), json::array({{{"name", "b.txt"}}, {{"name", "a.txt"}}}));
  EXPECT_EQ(context.vars.at("in").size(), 3u);
}

TEST(FilterTest, RefusesAnInputThatIsNotAList) {
  auto step = test::build_step("filter", {{"input_var", "obj"}});
  RunContext context;
  // A single object is refused even though it looks like a file entry. The params are valid, so
  // the step builds and the fault shows only when it runs.
  context.vars["obj"] = {{"path", "/a"}};
  EXPECT_EQ(test::step_failure(*step, context),
            "filter: input_var `obj` is missing or not an array");
  // The same step runs again with the variable gone: missing and wrongly typed inputs share one
  // message.
  context.vars.clear();
  EXPECT_EQ(test::step_failure(*step, context),
            "filter: input_var `obj` is missing or not an array");
}

TEST(FilterTest, AbsentParamsDoNotBuild) {
  // Other tests build this step with min_size alone, so no field is required, yet null params
  // still fail. A negative size is refused at build time, before any list is read.
  EXPECT_EQ(test::build_failure("filter", nullptr),
            "parse filter params: invalid type: null, expected struct FilterParams");
  EXPECT_EQ(test::build_failure("filter", {{"min_size", -1}}),
            "parse filter params: invalid value: integer `-1`, expected u64");
}

}  // namespace
}  // namespace tarq::workflow::steps
