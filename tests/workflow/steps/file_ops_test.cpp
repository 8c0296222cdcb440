/*
 * Exercises copy_one and move_one on real files in temporary folders. Both return the size in
 * bytes, create missing parent folders and refuse an existing destination unless overwrite is
 * true. A move tries a rename first and falls back to copying and then removing the source.
 * Failures are compared as exact messages, and the tests also read the files afterwards to see
 * that a refused operation changed nothing.
 */
#include "workflow/steps/file_ops.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "base/error.hpp"
#include "support/host_platform.hpp"
#include "support/temp_dir.hpp"

namespace tarq::workflow::steps {
namespace {
namespace fs = std::filesystem;
using test::read_text;
using test::TempDir;
using test::write_text;

// Catches Error alone, so an exception of an unrelated type, such as one straight from the
// filesystem library, escapes and fails the test instead of passing as a message.
std::string failure_of(auto&& operation) {
  try {
    operation();
  } catch (const Error& error) {
    return error.what();
  }
  return "no failure";
}

TEST(CopyOneTest, CopiesIntoMissingFoldersAndReturnsTheSize) {
  TempDir dir;
  write_text(dir / "a.txt", "hello");
  // Neither x nor x/y exists beforehand; 5 is the length of "hello".
  EXPECT_EQ(copy_one(dir / "a.txt", dir / "x/y/b.txt", false), 5u);
  EXPECT_EQ(read_text(dir / "x/y/b.txt"), "hello");
  EXPECT_EQ(read_text(dir / "a.txt"), "hello");
}

TEST(CopyOneTest, RefusesOrReplacesAnExistingDestination) {
  TempDir dir;
  write_text(dir / "a.txt", "new content");
  write_text(dir / "b.txt", "old");
  const auto to = (dir / "b.txt").string();
  EXPECT_EQ(failure_of([&] { copy_one(dir / "a.txt", to, false); }),
            "destination " + to + " exists and overwrite=false");
  EXPECT_EQ(read_text(to), "old");
  EXPECT_EQ(copy_one(dir / "a.txt", to, true), 11u);
  EXPECT_EQ(read_text(to), "new content");
}

TEST(CopyOneTest, NamesBothPathsWhenTheSourceIsMissing) {
  TempDir dir;
  const auto from = (dir / "missing").string();
  const auto to = (dir / "out").string();
  EXPECT_EQ(failure_of([&] { copy_one(from, to, false); }),
            "copy " + from + " -> " + to + ": No such file or directory");
}

// The parent path runs through a regular file, so creating the folder fails before any copying.
// The message therefore names the folder and not the destination file.
TEST(CopyOneTest, ReportsAFolderThatCannotBeCreated) {
  TempDir dir;
  write_text(dir / "a.txt", "x");
  write_text(dir / "blocker", "a file where a folder should be");
  const auto parent = (dir / "blocker/sub").string();
  EXPECT_EQ(failure_of([&] { copy_one(dir / "a.txt", dir / "blocker/sub/a.txt", false); }),
            "mkdir -p " + parent + ": Not a directory");
}

TEST(CopyOneTest, RefusesToCopyAFileOntoItself) {
  TempDir dir;
  write_text(dir / "a.txt", "keep me");
  // With overwrite=true the check for an existing destination does not help, so the copy itself
  // has to refuse. Opening the file for writing would have emptied it before it was read.
  EXPECT_NE(failure_of([&] { copy_one(dir / "a.txt", dir / "a.txt", true); }), "no failure");
  EXPECT_EQ(read_text(dir / "a.txt"), "keep me");
}

TEST(MoveOneTest, RenamesWithinOneVolume) {
  TempDir dir;
  write_text(dir / "a.txt", "abc");
  EXPECT_EQ(move_one(dir / "a.txt", dir / "out/a.txt", false), 3u);
  EXPECT_FALSE(fs::exists(dir / "a.txt"));
  EXPECT_EQ(read_text(dir / "out/a.txt"), "abc");
}

TEST(MoveOneTest, RefusesAnExistingDestinationAndLeavesBoth) {
  TempDir dir;
  write_text(dir / "a.txt", "abc");
  write_text(dir / "b.txt", "old");
  const auto to = (dir / "b.txt").string();
  EXPECT_EQ(failure_of([&] { move_one(dir / "a.txt", to, false); }),
            "destination " + to + " exists and overwrite=false");
  EXPECT_EQ(read_text(dir / "a.txt"), "abc");
  EXPECT_EQ(read_text(to), "old");
}

TEST(MoveOneTest, ReportsAMissingSource) {
  TempDir dir;
  const auto from = (dir / "missing").string();
  // A move looks at its source first, so the message speaks of a stat and names one path, where a
  // copy names both.
  EXPECT_EQ(failure_of([&] { move_one(from, dir / "out", false); }),
            "stat " + from + ": No such file or directory");
}

TEST(MoveOneTest, CopiesAndRemovesAcrossVolumes) {
  TempDir dir;
  const auto volume = test::other_volume(dir.path());
  if (!volume)
    GTEST_SKIP() << "no second volume on this machine";
  // The target lies outside the temporary folder, so the test removes it itself at the end. Its
  // name is taken from that folder's name.
  const auto to = *volume / ("tarq-move-test-" + dir.path().filename().string());
  write_text(dir / "a.bin", std::string(100000, 'z'));
  EXPECT_EQ(move_one(dir / "a.bin", to, false), 100000u);
  EXPECT_FALSE(fs::exists(dir / "a.bin"));
  EXPECT_EQ(read_text(to), std::string(100000, 'z'));
  fs::remove(to);
}

TEST(MoveOneTest, CarriesTheRenameReasonWhenTheFallbackCopyFails) {
  TempDir dir;
  write_text(dir / "a.txt", "abc");
  fs::create_directories(dir / "occupied/inner");
  const auto from = (dir / "a.txt").string();
  const auto to = (dir / "occupied").string();
  // The rename cannot replace a non-empty folder, nor can a copy write over one.
  const auto message = failure_of([&] { move_one(from, to, true); });
  // The prefix ends after "Is a directory: ", the reason the copy failed. What follows is the
  // reason of the failed rename, whose wording is not checked here.
  EXPECT_EQ(message.rfind("cross-fs fallback copy " + from + " -> " + to + ": Is a directory: ", 0),
            0u)
      << message;
  // The source may be removed only once the copy has succeeded, otherwise a failed fallback would
  // lose the file.
  EXPECT_EQ(read_text(from), "abc");
}

}  // namespace
}  // namespace tarq::workflow::steps
