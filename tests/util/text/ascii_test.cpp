#include "util/text/ascii.hpp"

#include <gtest/gtest.h>

namespace tarq::util::text {
namespace {

TEST(Ascii, LowersOnlyTheAsciiCapitals) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"Content-Type", "content-type"},
      {"AZaz09@[`{", "azaz09@[`{"},                // the neighbours of 'A'..'Z' and 'a'..'z' stay
      {"\xC3\x89T\xC3\x89", "\xC3\x89t\xC3\x89"},  // "ÉTÉ": UTF-8 bytes are not letters
      {"\xC0\xDE", "\xC0\xDE"},                    // Latin-1 capitals, whatever the locale
  };
  for (const auto& [input, expected] : cases) {
    EXPECT_EQ(ascii_lower(input), expected);
    std::string in_place = input;
    ascii_lower_in_place(in_place);
    EXPECT_EQ(in_place, expected);
  }
}

TEST(Ascii, EqualsIgnoringCaseComparesLettersOnly) {
  struct Case {
    std::string_view a;
    std::string_view b;
    bool equal;
  };
  const Case cases[] = {
      {"", "", true},
      {"HOST", "host", true},
      {"hOsT", "HoSt", true},
      {"host", "hosts", false},
      {"@", "`", false},  // 0x40 and 0x60 differ in the case bit but are not letters
      {"[", "{", false},
      {"\xC3\x89", "\xC3\xA9", false},  // É and é: no folding outside ASCII
      {std::string_view("a\0", 2), std::string_view("A\0", 2), true},
  };
  for (const auto& [a, b, equal] : cases) {
    EXPECT_EQ(equals_ignoring_ascii_case(a, b), equal) << a << " vs " << b;
    EXPECT_EQ(equals_ignoring_ascii_case(b, a), equal) << b << " vs " << a;
  }
}

TEST(Ascii, TrimsBlanksOrAllWhitespaceAtBothEnds) {
  struct Case {
    std::string_view input;
    std::string_view blanks_trimmed;
    std::string_view whitespace_trimmed;
  };
  const Case cases[] = {
      {"", "", ""},
      {" \t ", "", ""},
      {" a b\t", "a b", "a b"},
      {"\r\n a \n", "\r\n a \n", "a"},
      {"\v\fx\f", "\v\fx\f", "x"},
      {" \na\n ", "\na\n", "a"},
      {"\xC2\xA0x\xC2\xA0", "\xC2\xA0x\xC2\xA0", "\xC2\xA0x\xC2\xA0"},  // U+00A0 is not ASCII
  };
  for (const auto& [input, blanks_trimmed, whitespace_trimmed] : cases) {
    EXPECT_EQ(trim_blanks(input), blanks_trimmed) << testing::PrintToString(input);
    EXPECT_EQ(trim_whitespace(input), whitespace_trimmed) << testing::PrintToString(input);
  }
}

}  // namespace
}  // namespace tarq::util::text
