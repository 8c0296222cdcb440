/*
 * Checks a file that is written under a temporary name beside its target and takes the target's
 * name only on commit. The tests follow the possible ends of such a file: committed, refused
 * because the name is taken, dropped without a commit, or left behind by a killed process. Most
 * finish by listing the folder, which shows whether the temporary was cleaned up. The last two
 * tests belong together: one is the child process that the other starts and kills.
 */
#include "platform/partial_file.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/path_text.hpp"
#include "support/child_process.hpp"
#include "support/error_of.hpp"
#include "support/host_platform.hpp"
#include "support/temp_dir.hpp"

namespace tarq::platform {
namespace {

namespace fs = std::filesystem;
using test::error_of;
using test::names_in;
using test::read_text;
using test::TempDir;
using test::write_text;

// The span only points into `text`, so the characters must outlive its use; the callers here pass
// string literals.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

TEST(PartialFile, WritesBesideTheTargetOwnerOnlyAndCommitsByRename) {
  TempDir dir;
  PartialFile file(dir / "report.pdf", ExistingTarget::kKeep);
  const fs::path partial = file.partial_path();
  EXPECT_EQ(partial.parent_path(), dir.path());
  // Searching backwards from position 0 can match only at the start, so a result of 0 means
  // "begins with". What follows the prefix varies and is left unchecked.
  EXPECT_EQ(partial.filename().string().rfind(".report.pdf.partial-", 0), 0u) << partial;
  EXPECT_TRUE(is_partial_file_name(partial));
  if (!test::on_windows()) {  // Windows files have no mode bits
    // The mask keeps just the nine read, write and execute bits, so the comparison is with mode
    // 0600 exactly.
    EXPECT_EQ(fs::status(partial).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
  }

  file.write(bytes_of("first "));
  file.write(bytes_of("second"));
  // Both writes have gone to the partial file, and the target's name must still be free until the
  // commit.
  EXPECT_FALSE(fs::exists(dir / "report.pdf"));
  file.commit();
  EXPECT_EQ(read_text(dir / "report.pdf"), "first second");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"report.pdf"});
}

// The names in error texts are UTF-8 on every system.
TEST(PartialFile, NeverReplacesAnExistingTargetUnlessAskedTo) {
  TempDir dir;
  const auto kept = dir / platform::path_from_text("数据 résumé");
  write_text(kept, "old");
  {
    // The inner scope destroys the file after its refused commit, so the listing below shows that
    // the destructor removed the partial file.
    PartialFile file(kept, ExistingTarget::kKeep);
    file.write(bytes_of("new"));
    const std::string partial = platform::path_text_or_throw(file.partial_path());
    EXPECT_EQ(error_of([&] { file.commit(); }),
              "rename " + partial + " to " + platform::path_text_or_throw(kept) + ": " +
                  test::system_text(test::SystemFailure::kFileExists));
  }
  EXPECT_EQ(read_text(kept), "old");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"数据 résumé"});

  write_text(dir / "replaced", "old");
  PartialFile file(dir / "replaced", ExistingTarget::kReplace);
  file.write(bytes_of("new"));
  file.commit();
  EXPECT_EQ(read_text(dir / "replaced"), "new");
}

// A taken name (a link included, even one that points nowhere) leaves the partial file in
// place for the next name, which gets the whole content.
TEST(PartialFile, CommitUnlessTakenMovesOnWithoutReplacing) {
  TempDir dir;
  write_text(dir / "a", "old");
  // The link `b` points at a file that does not exist. An existence check that follows links would
  // call the name free, so this case shows that the link itself counts as taken.
  if (!test::make_symlink(dir / "nowhere", dir / "b"))
    GTEST_SKIP() << test::kNoSymlinks;
  PartialFile file(dir / "a", ExistingTarget::kKeep);
  file.write(bytes_of("new"));
  EXPECT_FALSE(file.commit_unless_taken(dir / "a"));
  EXPECT_FALSE(file.commit_unless_taken(dir / "b"));
  EXPECT_TRUE(fs::exists(file.partial_path()));
  EXPECT_TRUE(file.commit_unless_taken(dir / "c"));
  // The target is now the name that was finally taken, not the one given to the constructor.
  EXPECT_EQ(file.target(), dir / "c");
  EXPECT_EQ(read_text(dir / "a"), "old");
  // Content written through the dangling link would have created this file.
  EXPECT_FALSE(fs::exists(dir / "nowhere"));
  EXPECT_EQ(read_text(dir / "c"), "new");
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"a", "b", "c"}));
}

TEST(PartialFile, DroppedUncommittedLeavesNothing) {
  TempDir dir;
  {
    PartialFile file(dir / "target", ExistingTarget::kKeep);
    file.write(bytes_of("half of it"));
  }
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(PartialFile, CreationFailureNamesThePartialFile) {
  TempDir dir;
  const std::string error = error_of([&] {
    // The folder in between was never created, so the constructor itself must throw.
    PartialFile(dir / platform::path_from_text("数据") / "target", ExistingTarget::kKeep);
  });
  EXPECT_EQ(
      error.rfind("create " + platform::path_text_or_throw(dir / platform::path_from_text("数据") /
                                                           ".target.partial-"),
                  0),
      0u)
      << error;
  // The full partial name cannot be predicted, so the start of the message and the system's reason
  // are checked separately.
  EXPECT_NE(error.find(": " + test::system_text(test::SystemFailure::kMissingFolder)),
            std::string::npos)
      << error;
}

TEST(PartialFile, RemovesOnlyPartialFilesOlderThanADay) {
  TempDir dir;
  const auto two_days_ago = fs::file_time_type::clock::now() - std::chrono::hours(48);
  // All four are old enough, but only the first two have a partial file's name, so `old.txt` and
  // `.hidden` must survive. The fresh file below has the name but not the age and must survive
  // too.
  for (const char* name : {".a.partial-0123456789abcdef", ".b.partial-x", "old.txt", ".hidden"}) {
    write_text(dir / name, "x");
    fs::last_write_time(dir / name, two_days_ago);
  }
  write_text(dir / ".c.partial-fresh", "x");
  // Nothing here asks for a cleanup: using a partial file in the same folder is what brings it
  // about.
  PartialFile file(dir / "target", ExistingTarget::kKeep);
  file.commit();
  EXPECT_EQ(names_in(dir.path()),
            (std::vector<std::string>{".c.partial-fresh", ".hidden", "old.txt", "target"}));
}

// Run as a child by the test below: writes into a partial file over an existing target and
// never commits, announcing on standard output once the first bytes are on their way.
TEST(PartialFileChild, WritesUntilKilled) {
  const char* target = std::getenv("TARQ_PARTIAL_FILE_CHILD_TARGET");
  if (target == nullptr)
    GTEST_SKIP() << "runs only as the child of KilledWriterLeavesAtMostAPartialFile";
  PartialFile file(target, ExistingTarget::kReplace);
  const std::vector<std::uint8_t> chunk(64 * 1024, 'n');
  file.write(chunk);
  std::printf("writing\n");
  // Standard output that is not a terminal is normally buffered in full, so without the flush the
  // parent could wait in vain for the line.
  std::fflush(stdout);
  for (;;)
    file.write(chunk);
}

TEST(PartialFile, KilledWriterLeavesAtMostAPartialFile) {
  TempDir dir;
  write_text(dir / "target", "old contents");
  // The filter makes the child run only the writer test, and the variable both names its target
  // and keeps that test from skipping itself.
  test::ChildProcess child(
      {test::test_binary(), "--gtest_filter=PartialFileChild.WritesUntilKilled"},
      {{"TARQ_PARTIAL_FILE_CHILD_TARGET", (dir / "target").string()}});
  // Killing the child before this line appears could end it before it has created its partial
  // file, and the count of two names below would fail.
  ASSERT_TRUE(child.wait_for_output("writing")) << child.out_so_far();
  child.send_signal(test::kSignalKill);
  EXPECT_EQ(child.wait().status, 128 + test::kSignalKill);

  // A killed process runs no destructors, so the partial file stays behind while the target keeps
  // its old contents, although the child asked to replace it.
  EXPECT_EQ(read_text(dir / "target"), "old contents");
  const auto names = names_in(dir.path());
  ASSERT_EQ(names.size(), 2u);
  EXPECT_TRUE(is_partial_file_name(names[0])) << names[0];
  EXPECT_EQ(names[1], "target");
}

}  // namespace
}  // namespace tarq::platform
