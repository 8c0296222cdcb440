#include "util/lossy_utf8.hpp"

#include <gtest/gtest.h>

namespace tarq::util {
namespace {

TEST(LossyUtf8, ReplacesEachMaximalInvalidSubsequence) {
  const std::string r = "\xEF\xBF\xBD";
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "plain"},
      {"\xE2\x82\xAC \xF0\x9F\x98\x80", "\xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"a\xFF"
       "b",
       "a" + r + "b"},
      {"\xE2\x82", r},         // cut short at the end
      {"\xE2\x82x", r + "x"},  // cut short before an ASCII byte
      {"\xF0\x9F\x98", r},
      {"\xC0\xAF", r + r},                  // overlong lead byte
      {"\xED\xA0\x80", r + r + r},          // surrogate
      {"\xF4\x90\x80\x80", r + r + r + r},  // past U+10FFFF
      {"\x80\x80", r + r},
  };
  for (const auto& [input, expected] : cases) {
    EXPECT_EQ(decode_utf8_lossy(input), expected);
  }
}

}  // namespace
}  // namespace tarq::util
