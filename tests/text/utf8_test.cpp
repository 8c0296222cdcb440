#include "text/utf8.hpp"

#include <gtest/gtest.h>

namespace tarq::text {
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

TEST(Utf8, AcceptsOnlyWellFormedText) {
  const std::pair<std::string, bool> cases[] = {
      {"", true},
      {std::string("nul\0inside", 10), true},
      {"\x7F", true},
      {"\xC2\x80", true},           // U+0080, the first two-byte character
      {"\xDF\xBF", true},           // U+07FF
      {"\xE0\xA0\x80", true},       // U+0800
      {"\xED\x9F\xBF", true},       // U+D7FF, just below the surrogates
      {"\xEE\x80\x80", true},       // U+E000, just above them
      {"\xEF\xBF\xBF", true},       // U+FFFF
      {"\xF0\x90\x80\x80", true},   // U+10000
      {"\xF4\x8F\xBF\xBF", true},   // U+10FFFF, the last code point
      {"\xC1\xBF", false},          // overlong U+007F
      {"\xE0\x9F\xBF", false},      // overlong U+07FF
      {"\xF0\x8F\xBF\xBF", false},  // overlong U+FFFF
      {"\xED\xA0\x80", false},      // U+D800
      {"\xED\xBF\xBF", false},      // U+DFFF
      {"\xF4\x90\x80\x80", false},  // U+110000
      {"\xF5\x80\x80\x80", false},
      {"\xFF", false},
      {"\x80", false},          // a continuation byte alone
      {"a\xC3", false},         // cut short at the end
      {"\xE2\x82!", false},     // cut short before an ASCII byte
      {"\xC3\xA9\xC3", false},  // a good character, then a cut one
      {"\xC3\xA9\xC3\xA9", true},
  };
  for (const auto& [input, valid] : cases) {
    EXPECT_EQ(is_valid_utf8(input), valid) << testing::PrintToString(input);
  }
}

TEST(Utf8, FirstSequenceIsACharacterOrAMaximalSubpart) {
  struct Case {
    std::string bytes;
    Utf8Sequence expected;
  };
  const Case cases[] = {
      {"ab", {1, true}},
      {"\xC3\xA9x", {2, true}},
      {"\xF0\x9F\x98\x80", {4, true}},
      {"\xF0\x9F\x98", {3, false}},   // all there is could have been a character
      {"\xF0\x9F\x98x", {3, false}},  // stops before the byte that broke it
      {"\xE0\x80\x80", {1, false}},   // the second byte already rules out any character
      {"\xED\xA0\x80", {1, false}},
      {"\xC0\x80", {1, false}},
      {"\x80\x80", {1, false}},
  };
  for (const auto& [bytes, expected] : cases) {
    const auto sequence = first_utf8_sequence(bytes);
    EXPECT_EQ(sequence.length, expected.length) << testing::PrintToString(bytes);
    EXPECT_EQ(sequence.well_formed, expected.well_formed) << testing::PrintToString(bytes);
  }
}

TEST(Utf8, AppendsTheShortestEncodingAtEachLengthBoundary) {
  const std::pair<char32_t, std::string> cases[] = {
      {U'\0', std::string(1, '\0')},
      {0x7F, "\x7F"},
      {0x80, "\xC2\x80"},
      {0x7FF, "\xDF\xBF"},
      {0x800, "\xE0\xA0\x80"},
      {0xFFFD, "\xEF\xBF\xBD"},
      {0xFFFF, "\xEF\xBF\xBF"},
      {0x10000, "\xF0\x90\x80\x80"},
      {0x10FFFF, "\xF4\x8F\xBF\xBF"},
  };
  for (const auto& [code_point, expected] : cases) {
    std::string out = "x";
    append_utf8(out, code_point);
    EXPECT_EQ(out, "x" + expected) << std::hex << static_cast<std::uint32_t>(code_point);
  }
  EXPECT_EQ(kReplacementCharacter, "\xEF\xBF\xBD");
}

}  // namespace
}  // namespace tarq::text
