/*
 * Builds small folder trees in a temporary directory and checks what scan_dir lists: the entry
 * fields, the order of subfolders, the name filter and the treatment of links. A missing folder
 * gives an empty list, while a path that exists but is no folder raises an Error. Because the
 * system's listing order is not fixed, the tests compare sets of names or a summary of the order
 * rather than exact sequences.
 */
#include "workflow/steps/dir_scan.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <set>
#include <string>

#include "base/error.hpp"
#include "support/host_platform.hpp"
#include "support/temp_dir.hpp"

namespace tarq::workflow::steps {
namespace {
namespace fs = std::filesystem;
using test::TempDir;
using test::write_text;

// A set hides order and duplicates, so a test that cares about the number of entries has to check
// the size as well.
std::set<std::string> names_of(const nlohmann::json& files) {
  std::set<std::string> names;
  for (const auto& file : files)
    names.insert(file.at("name").get<std::string>());
  return names;
}

TEST(ScanDirTest, AMissingFolderListsNothing) {
  TempDir dir;
  EXPECT_EQ(scan_dir(dir / "nowhere", true, "*"), nlohmann::json::array());
}

TEST(ScanDirTest, WritesFileEntries) {
  TempDir dir;
  write_text(dir / "a.txt", "12345");
  const auto before = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  const auto files = scan_dir(dir.path(), false, "");
  ASSERT_EQ(files.size(), 1u);
  const auto& file = files[0];
  EXPECT_EQ(file.at("name"), "a.txt");
  EXPECT_EQ(file.at("path"), (dir / "a.txt").string());
  EXPECT_EQ(file.at("size"), 5u);
  EXPECT_TRUE(file.at("mtime_ms").is_number_unsigned());
  // The file was written a moment before; a minute of slack absorbs coarse file times and small
  // clock differences.
  EXPECT_LE(std::abs(file.at("mtime_ms").get<std::int64_t>() - before), 60000);
  // The dump begins with `{"`, so position 2 is the start of the first key. `mtime_ms` sorts
  // before `name`, `path` and `size`.
  EXPECT_EQ(file.dump().find("mtime_ms"), 2u) << "keys in byte order";
}

TEST(ScanDirTest, FollowsSubfoldersOnlyWhenRecursiveAndNeverThroughLinks) {
  TempDir dir;
  write_text(dir / "top.txt", "");
  write_text(dir / "sub/deep/inner.txt", "");
  write_text(dir / "elsewhere/linked.txt", "");
  if (!test::make_symlink(dir / "elsewhere", dir / "sub/link", true) ||
      !test::make_symlink(dir / "top.txt", dir / "sub/file_link.txt"))
    GTEST_SKIP() << test::kNoSymlinks;

  // The two links lie directly in `sub`, yet nothing is listed: a link to a file is skipped just
  // as a link to a folder is.
  EXPECT_EQ(names_of(scan_dir(dir / "sub", false, "*")), std::set<std::string>{});
  const auto files = scan_dir(dir / "sub", true, "*");
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].at("path"), (dir / "sub/deep/inner.txt").string());

  // linked.txt appears here by way of its real folder `elsewhere`, not through sub/link.
  EXPECT_EQ(names_of(scan_dir(dir.path(), true, "*")),
            (std::set<std::string>{"top.txt", "inner.txt", "linked.txt"}));
}

TEST(ScanDirTest, ListsASubfolderAtItsPlaceDepthFirst) {
  TempDir dir;
  write_text(dir / "a/1.txt", "");
  write_text(dir / "a/b/2.txt", "");
  write_text(dir / "a/b/c/3.txt", "");
  write_text(dir / "z/4.txt", "");
  write_text(dir / "z/y/5.txt", "");
  write_text(dir / "top.txt", "");
  std::string owners;  // per listed file, in order: the top-level folder it lies in
  for (const auto& file : scan_dir(dir.path(), true, "*")) {
    const auto relative =
        fs::path(file.at("path").get<std::string>()).lexically_relative(dir.path());
    // "a/b/2.txt" gives "a", while top.txt has no parent folder and gives "-".
    owners += relative.has_parent_path() ? relative.begin()->string() : "-";
  }
  // Whatever order the system lists entries in, a folder's whole subtree is listed at the
  // folder's place and never interleaves with a sibling's: three runs of owners.
  auto runs = owners;
  // Only neighbouring repeats collapse: "aaa-zz" becomes "a-z" with three runs, whereas an
  // interleaved "aaza-z" would leave "aza-z" with five.
  runs.erase(std::unique(runs.begin(), runs.end()), runs.end());
  EXPECT_EQ(runs.size(), 3u) << owners;
  std::sort(owners.begin(), owners.end());
  EXPECT_EQ(owners, "-aaazz");
}

TEST(ScanDirTest, AppliesTheNameFilter) {
  TempDir dir;
  for (const auto* name : {"a.TXT", "b.csv", "c.txt.bak", "x_final.pdf", "y_FINAL.pdf"}) {
    write_text(dir / name, "");
  }
  // A comma separates patterns and the space after it is ignored. "*.txt" matches a.TXT despite
  // the case, but not c.txt.bak, as it has to match the end of the name.
  EXPECT_EQ(names_of(scan_dir(dir.path(), false, "*.txt, *.csv")),
            (std::set<std::string>{"a.TXT", "b.csv"}));
  // Here case does count: y_FINAL.pdf is left out.
  EXPECT_EQ(names_of(scan_dir(dir.path(), false, "*_final.pdf")),
            std::set<std::string>{"x_final.pdf"});
  EXPECT_EQ(names_of(scan_dir(dir.path(), false, "   ")),
            (std::set<std::string>{"a.TXT", "b.csv", "c.txt.bak", "x_final.pdf", "y_FINAL.pdf"}));
}

TEST(ScanDirTest, FailsOnAFolderThatCannotBeRead) {
  TempDir dir;
  write_text(dir / "file", "");
  try {
    scan_dir(dir / "file", false, "*");
    FAIL() << "listing a file succeeded";
  } catch (const Error& error) {
    EXPECT_EQ(std::string(error.what()),
              "read_dir " + (dir / "file").string() + ": Not a directory");
  }
}

}  // namespace
}  // namespace tarq::workflow::steps
