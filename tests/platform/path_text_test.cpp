#include "platform/path_text.hpp"

#include <gtest/gtest.h>

namespace tarq::platform {
namespace {

TEST(PathText, KeepsUnicodeAndReplacesStrayBytes) {
  EXPECT_EQ(path_text_lossy("/tmp/r\xC3\xA9sum\xC3\xA9.csv"), "/tmp/r\xC3\xA9sum\xC3\xA9.csv");
  EXPECT_EQ(path_text_lossy("/tmp/\xF0\x9F\x93\x84"), "/tmp/\xF0\x9F\x93\x84");
  EXPECT_EQ(path_text_lossy("/tmp/a\xFF"
                            "b"),
            "/tmp/a\xEF\xBF\xBD"
            "b");
  // Overlong forms and encoded surrogates are not Unicode either.
  EXPECT_EQ(path_text_lossy("\xC0\xAF"), "\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(path_text_lossy("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(path_text_lossy("x\xE2\x82"), "x\xEF\xBF\xBD\xEF\xBF\xBD");
}

}  // namespace
}  // namespace tarq::platform
