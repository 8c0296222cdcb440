/*
 * Checks the conversions between file system paths and UTF-8 text in both directions. The lossy
 * form puts a replacement character where bytes are not valid UTF-8, while the strict forms return
 * nothing or throw for the same input. The last test goes the other way, from text to a path, and
 * makes real files to see that the names survive the file system.
 */
#include "platform/path_text.hpp"

#include <gtest/gtest.h>

#include "base/error.hpp"
#include "support/host_platform.hpp"
#include "support/temp_dir.hpp"

namespace tarq::platform {
namespace {

TEST(PathText, KeepsUnicodeAndReplacesStrayBytes) {
  if (test::on_windows())
    GTEST_SKIP() << "Windows names are UTF-16, so these byte sequences cannot occur in one; "
                    "TextBecomesThePathItNames covers the conversion there";
  EXPECT_EQ(path_text_lossy("/tmp/r\xC3\xA9sum\xC3\xA9.csv"), "/tmp/r\xC3\xA9sum\xC3\xA9.csv");
  EXPECT_EQ(path_text_lossy("/tmp/\xF0\x9F\x93\x84"), "/tmp/\xF0\x9F\x93\x84");
  // The literal is split because a hex escape takes every hex digit after it: "\xFFb" would be
  // read as one escape.
  EXPECT_EQ(path_text_lossy("/tmp/a\xFF"
                            "b"),
            "/tmp/a\xEF\xBF\xBD"
            "b");
  // Overlong forms and encoded surrogates are not Unicode either.
  EXPECT_EQ(path_text_lossy("\xC0\xAF"), "\xEF\xBF\xBD\xEF\xBF\xBD");
  // Each refused byte gets its own replacement character (EF BF BD), so the three bytes of this
  // encoded surrogate become three.
  EXPECT_EQ(path_text_lossy("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
  // The first two bytes of a three-byte character with the last one missing: two bytes, two
  // replacements.
  EXPECT_EQ(path_text_lossy("x\xE2\x82"), "x\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(PathText, StrictRefusesWhatLossyWouldReplace) {
  if (test::on_windows())
    GTEST_SKIP() << "Windows names are UTF-16, so these byte sequences cannot occur in one; "
                    "TextBecomesThePathItNames covers the conversion there";
  const std::pair<std::string, bool> cases[] = {
      {"/tmp/r\xC3\xA9sum\xC3\xA9.csv", true},
      {"/tmp/\xF0\x9F\x93\x84", true},
      {"", true},
      {"/tmp/a\xFF", false},
      {"\xC0\xAF", false},
      {"\xED\xA0\x80", false},
      {"x\xE2\x82", false},
  };
  for (const auto& [native, valid] : cases) {
    const std::filesystem::path path(native);
    if (valid) {
      EXPECT_EQ(path_text(path), native);
      EXPECT_EQ(path_text_or_throw(path), native);
    } else {
      EXPECT_EQ(path_text(path), std::nullopt) << testing::PrintToString(native);
      try {
        path_text_or_throw(path);
        ADD_FAILURE() << "no error for " << testing::PrintToString(native);
      } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "path contains invalid UTF-8 characters");
      }
    }
    // Ties the two forms together: the lossy text equals the input exactly when the strict form
    // accepts it.
    EXPECT_EQ(path_text_lossy(path) == native, valid);
  }
}

// Text becomes a path that names the file it says and reads back as the same text, so a
// file made under a non-ASCII name is found again by that name.
TEST(PathText, TextBecomesThePathItNames) {
  test::TempDir dir;
  for (const std::string name : {"plain.txt", "r\xC3\xA9sum\xC3\xA9.txt",
                                 "\xE6\x95\xB0\xE6\x8D\xAE", "emoji \xF0\x9F\x93\x81"}) {
    const auto path = path_from_text(name);
    EXPECT_EQ(path_text(path), name);
    EXPECT_TRUE(path_text(dir.path() / path).value().ends_with(name)) << name;
    test::write_text(dir / path, name);
    // The folder is listed again so that the name compared is the one the file system gives back,
    // not the path built above.
    bool found = false;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
      found = found || path_text(entry.path().filename()) == name;
    EXPECT_TRUE(found) << name;
  }
}

}  // namespace
}  // namespace tarq::platform
