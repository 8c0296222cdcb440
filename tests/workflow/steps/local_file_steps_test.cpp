/*
 * Builds local_copy, local_move and archive steps by their kind and runs them on temporary files.
 * Copy and move share two modes: a single file given by `from` and `to`, or a batch that reads a
 * list of files from a variable of the RunContext and puts them into one folder. The tests check
 * the step's output, the variable it stores and the files on disk. Much of the checking concerns
 * failures: which ones are recorded for a file, which ones end the step, and what is already done
 * by then.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/run_step.hpp"
#include "support/temp_dir.hpp"
#include "workflow/steps/archive.hpp"

namespace tarq::workflow::steps {
namespace {
namespace fs = std::filesystem;
using nlohmann::json;
using test::read_text;
using test::TempDir;
using test::write_text;

// Gives the shape a batch expects in its input variable: an array of objects, each with its file
// under `path`.
json file_list(std::initializer_list<fs::path> paths) {
  auto list = json::array();
  for (const auto& path : paths)
    list.push_back({{"path", path.string()}});
  return list;
}

TEST(LocalTransferBuildTest, ChecksTheModeForBothKinds) {
  // The table is run for both kinds, so the messages differ in the kind's name alone. A null value
  // counts as absent, and one parameter from a mode is enough to choose that mode and have the
  // other one demanded.
  struct Case {
    json params;
    const char* message;  // after "<kind>: "
  };
  const Case cases[] = {
      {{{"from", "a"}, {"to", "b"}, {"to_dir", "d"}},
       "choose single-file (from+to) OR batch (input_var+to_dir), not both"},
      {{{"to", "b"}}, "single-file mode requires both `from` and `to`"},
      {{{"from", ""}}, "single-file mode requires both `from` and `to`"},
      {{{"input_var", "files"}}, "batch mode requires both `input_var` and `to_dir`"},
      {json::object(), "must set either `from`+`to` or `input_var`+`to_dir`"},
      {{{"from", nullptr}, {"to_dir", nullptr}},
       "must set either `from`+`to` or `input_var`+`to_dir`"},
  };
  for (const auto* kind : {"local_copy", "local_move"}) {
    for (const auto& c : cases) {
      EXPECT_EQ(test::build_failure(kind, c.params), std::string(kind) + ": " + c.message)
          << c.params.dump();
    }
    // An empty string counts as present, so a step with two empty paths passes the build checks.
    EXPECT_EQ(test::build_failure(kind, {{"from", ""}, {"to", ""}}), "built");
  }
  EXPECT_EQ(test::build_failure("local_move", {{"from", 1}}),
            "parse local_move params: invalid type: integer `1`, expected a string");
}

TEST(LocalCopyTest, SingleFileRefusesThenReplacesAnExistingFile) {
  TempDir dir;
  write_text(dir / "a.txt", "fresh!");
  write_text(dir / "b.txt", "old");
  const auto from = (dir / "a.txt").string();
  const auto to = (dir / "b.txt").string();
  RunContext context;
  auto refusing = test::build_step("local_copy", {{"from", from}, {"to", to}});
  EXPECT_EQ(test::step_failure(*refusing, context),
            "destination " + to + " exists and overwrite=false");
  EXPECT_EQ(read_text(to), "old");
  // A single file that fails stores nothing, unlike a batch, which stores its results even when
  // every file failed.
  EXPECT_FALSE(context.vars.contains("copied"));

  auto replacing =
      test::build_step("local_copy", {{"from", from}, {"to", to}, {"overwrite", true}});
  // A single file is also reported as an array, with one entry, and the output and the variable
  // hold the same value.
  const json expected = json::array({{{"bytes", 6}, {"from", from}, {"ok", true}, {"to", to}}});
  EXPECT_EQ(test::step_output(*replacing, context), expected);
  EXPECT_EQ(context.vars.at("copied"), expected);
  EXPECT_EQ(read_text(to), "fresh!");
}

TEST(LocalCopyTest, BatchRecordsEachFileInOrder) {
  TempDir dir;
  write_text(dir / "a", "1");
  write_text(dir / "c", "333");
  RunContext context;
  // The missing file stands in the middle to show that the batch goes on after a failure and keeps
  // the order of the list.
  context.vars["files"] = file_list({dir / "a", dir / "missing", dir / "c"});
  auto step = test::build_step(
      "local_copy",
      {{"input_var", "files"}, {"to_dir", (dir / "out").string()}, {"output_var", "r"}});
  // The output of a batch is only a summary: three files, two copied and one failed. The entries
  // for the files go into the variable that `output_var` names. The outer parentheses keep the
  // macro from splitting its arguments at the commas between the braces.
  EXPECT_EQ(test::step_output(*step, context), (json{{"copied", 2},
                                                     {"failed", 1},
                                                     {"output_var", "r"},
                                                     {"to_dir", (dir / "out").string()},
                                                     {"total", 3}}));
  const auto& results = context.vars.at("r");
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(results[0], (json{{"bytes", 1},
                              {"from", (dir / "a").string()},
                              {"ok", true},
                              {"to", (dir / "out" / "a").string()}}));
  // An entry for a failed file carries the error in place of `bytes` and `to`.
  EXPECT_EQ(results[1],
            (json{{"error", "copy " + (dir / "missing").string() + " -> " +
                                (dir / "out" / "missing").string() + ": No such file or directory"},
                  {"from", (dir / "missing").string()},
                  {"ok", false}}));
  EXPECT_EQ(results[2].at("bytes"), 3);
  EXPECT_EQ(read_text(dir / "out/c"), "333");
}

TEST(LocalCopyTest, BatchWhereEveryFileFailsWritesTheResultsThenFails) {
  TempDir dir;
  RunContext context;
  context.vars["files"] = file_list({dir / "x", dir / "y", dir / "z"});
  const auto to_dir = (dir / "out").string();
  auto step = test::build_step("local_copy", {{"input_var", "files"}, {"to_dir", to_dir}});
  // One copied file is enough for a batch to succeed, as the test before shows; with 0 of 3 the
  // step fails. The results are stored first, so the reason for each file can still be read.
  EXPECT_EQ(test::step_failure(*step, context), "local_copy: 0/3 copied into " + to_dir);
  ASSERT_EQ(context.vars.at("copied").size(), 3u);
  EXPECT_EQ(context.vars.at("copied")[2].at("ok"), false);
}

TEST(LocalCopyTest, BatchOverAnEmptyListCreatesTheFolder) {
  TempDir dir;
  RunContext context;
  context.vars["files"] = json::array();
  auto step =
      test::build_step("local_copy", {{"input_var", "files"}, {"to_dir", (dir / "out").string()}});
  // With an empty list nothing was copied, but nothing failed either, so the step succeeds with a
  // total of 0.
  EXPECT_EQ(test::step_output(*step, context).at("total"), 0);
  EXPECT_TRUE(fs::is_directory(dir / "out"));
  EXPECT_EQ(context.vars.at("copied"), json::array());
}

TEST(LocalCopyTest, BatchWithoutItsListCreatesTheFolderThenFails) {
  TempDir dir;
  RunContext context;
  auto step =
      test::build_step("local_copy", {{"input_var", "nope"}, {"to_dir", (dir / "out").string()}});
  EXPECT_EQ(test::step_failure(*step, context),
            "local_copy: input_var `nope` missing or not an array");
  // The folder is created before the list is looked up, so it remains although the step fails.
  EXPECT_TRUE(fs::is_directory(dir / "out"));
}

TEST(LocalMoveTest, BatchStopsAtAnEntryWithoutPathOrName) {
  TempDir dir;
  write_text(dir / "a", "1");
  const auto to_dir = (dir / "out").string();
  auto step = test::build_step("local_move", {{"input_var", "files"}, {"to_dir", to_dir}});

  RunContext context;
  context.vars["files"] = file_list({dir / "a"});
  // This entry has no `path`. Such a malformed entry ends the whole batch, while a file that
  // merely cannot be transferred is recorded and passed over.
  context.vars["files"].push_back({{"name", "b"}, {"size", 1}});
  EXPECT_EQ(test::step_failure(*step, context),
            "local_move: entry missing `path`: {\"name\":\"b\",\"size\":1}");
  EXPECT_TRUE(fs::exists(dir / "out/a")) << "the earlier entry was moved";
  // The batch ended early, so no results are stored and the file already moved is not listed
  // anywhere.
  EXPECT_FALSE(context.vars.contains("moved"));

  // The name inside `to_dir` is the last part of the source path, and the root folder has none.
  context.vars["files"] = json::array({{{"path", "/"}}});
  EXPECT_EQ(test::step_failure(*step, context), "local_move: source `/` has no filename");
}

TEST(LocalMoveTest, SingleFileMovesAndReportsTheSize) {
  TempDir dir;
  write_text(dir / "a", "four");
  RunContext context;
  auto step = test::build_step("local_move",
                               {{"from", (dir / "a").string()}, {"to", (dir / "deep/b").string()}});
  // The size is 4, the length of "four", and the missing folder `deep` is created on the way.
  EXPECT_EQ(test::step_output(*step, context)[0].at("bytes"), 4);
  EXPECT_FALSE(fs::exists(dir / "a"));
  EXPECT_EQ(read_text(dir / "deep/b"), "four");
  EXPECT_EQ(context.vars.at("moved").size(), 1u);
}

TEST(ArchiveTest, ResolvesTheDestination) {
  TempDir dir;
  write_text(dir / "src/report.pdf", "pdf");
  fs::create_directories(dir / "existing");
  const auto source = dir / "src/report.pdf";
  struct Case {
    std::string destination;
    fs::path expected;
  };
  // An existing folder, or a destination ending in a slash or backslash, receives the file under
  // its own name; anything else is taken as the new file's full path. Where the backslash is an
  // ordinary character, as on POSIX systems, the third case makes a folder whose name ends in one.
  const Case cases[] = {
      {(dir / "existing").string(), dir / "existing/report.pdf"},
      {(dir / "new").string() + "/", dir / "new/report.pdf"},
      {(dir / "win").string() + "\\", fs::path((dir / "win").string() + "\\") / "report.pdf"},
      {(dir / "renamed.pdf").string(), dir / "renamed.pdf"},
  };
  for (const auto& c : cases) {
    // Overwriting stays off throughout, which works because each case resolves to a different
    // path.
    const auto archived = archive_file(source, c.destination, false);
    EXPECT_EQ(archived.destination, c.expected) << c.destination;
    EXPECT_EQ(archived.bytes, 3u);
    EXPECT_EQ(read_text(c.expected), "pdf");
  }
  EXPECT_EQ(read_text(source), "pdf") << "the source stays";
}

TEST(ArchiveTest, StepOutputsAndRefusals) {
  TempDir dir;
  write_text(dir / "a.log", "12");
  const auto source = (dir / "a.log").string();
  const auto destination = (dir / "arch").string() + "/";
  RunContext context;
  auto step = test::build_step("archive", {{"source", source}, {"destination", destination}});
  // `destination` reports the resolved file, arch/a.log, and not the folder that was passed in.
  EXPECT_EQ(
      test::step_output(*step, context),
      (json{{"bytes", 2}, {"destination", (dir / "arch/a.log").string()}, {"source", source}}));
  // Running the same step again meets the file that the first run created.
  EXPECT_EQ(test::step_failure(*step, context),
            "archive destination " + (dir / "arch/a.log").string() + " exists and overwrite=false");

  // The source is checked before the destination is used, so the placeholder "x" is never created.
  auto folder =
      test::build_step("archive", {{"source", dir.path().string()}, {"destination", "x"}});
  EXPECT_EQ(test::step_failure(*folder, context),
            "archive source " + dir.path().string() + " is not a regular file");
  auto missing = test::build_step(
      "archive", {{"source", (dir / "none").string()}, {"destination", destination}});
  // A missing source fails at the stat, with a message different from that for a source that
  // exists but is a folder.
  EXPECT_EQ(test::step_failure(*missing, context),
            "stat source " + (dir / "none").string() + ": No such file or directory");
  EXPECT_EQ(test::build_failure("archive", {{"source", "a"}}),
            "parse archive params: missing field `destination`");
}

}  // namespace
}  // namespace tarq::workflow::steps
