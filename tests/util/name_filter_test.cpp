#include "util/name_filter.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "platform/file_name.hpp"
#include "platform/path_text.hpp"
#include "support/host_platform.hpp"

namespace tarq::util {
namespace {

using platform::file_name_text;

struct FilterCase {
  std::string path;
  std::string filter;
  bool matches;
};

TEST(NameFilterTest, MatchesByTable) {
  const FilterCase cases[] = {
      // Blank or "*" lets everything through without looking at the path.
      {"/x/a.txt", "", true},
      {"/x/a.txt", "   ", true},
      {"/x/a.txt", " * ", true},
      {"/", "*", true},
      {"/", "", true},
      // Extension pieces ignore case; the whole name counts when there is no dot.
      {"/x/a.TXT", "*.txt, *.csv", true},
      {"/x/b.csv", "*.txt, *.csv", true},
      {"/x/c.txt.bak", "*.txt, *.csv", false},
      {"/x/A.PDF", "*.pdf", true},
      {"/x/pdf", "*.pdf", true},
      {"/x/.pdf", "*.pdf", true},
      {"/x/a.", "*.", true},
      {"/x/a.tar.gz", "*.gz", true},
      {"/x/a.tar.gz", "*.tar.gz", false},
      // Suffix pieces compare exactly.
      {"/x/x_final.pdf", "*_final.pdf", true},
      {"/x/x_FINAL.pdf", "*_final.pdf", false},
      {"/x/anything", "*", true},
      {"/x/ab", "a*, *", true},
      // Whole-name pieces ignore case; "*" and "?" inside a piece are literal.
      {"/x/report*", "report*", true},
      {"/x/REPORT*", "report*", true},
      {"/x/report1", "report*", false},
      {"/x/report", "report*", false},
      {"/x/a?c", "a?c", true},
      {"/x/abc", "a?c", false},
      {"/x/Makefile", "makefile", true},
      // Empty pieces match nothing; pieces are trimmed.
      {"/x/a.txt", ",,", false},
      {"/x/a.txt", "*.csv,, *.txt ", true},
      {"/x/a.txt", "\t*.TXT\n", true},
      // Only the last component is looked at.
      {"/x.txt/a", "*.txt", false},
      {"rel/dir/a.txt/", "*.txt", true},
      {"a.txt", "*.txt", true},
      // No name at all.
      {"/", "*.txt", false},
      {"/x/..", "..", false},
      {"", "x", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(matches_name_filter(platform::path_from_text(c.path), c.filter), c.matches)
        << "path `" << c.path << "` filter `" << c.filter << "`";
  }
  EXPECT_FALSE(matches_name_filter(std::filesystem::path("/x") / test::name_not_text("bad", ".txt"),
                                   "*.txt"));
}

TEST(FileNameTextTest, TakesTheLastRealComponent) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"/a/b.txt", "b.txt"},
      {"/a/b/", "b"},
      {"/a/b/.", "b"},
      {"b", "b"},
      {"/", std::nullopt},
      {".", std::nullopt},
      {"a/..", std::nullopt},
      {"", std::nullopt},
      {"/a/\xc3\xa9t\xc3\xa9", "\xc3\xa9t\xc3\xa9"},
  };
  for (const auto& [text, name] : cases)
    EXPECT_EQ(file_name_text(platform::path_from_text(text)), name) << text;
  EXPECT_EQ(file_name_text(std::filesystem::path("/a") / test::name_not_text("")), std::nullopt);
}

}  // namespace
}  // namespace tarq::util
