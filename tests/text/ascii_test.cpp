#include "text/ascii.hpp"

#include <gtest/gtest.h>

namespace tarq::text {
namespace {

TEST(Ascii, ChangesTheCaseOfAsciiLettersOnly) {
  struct Case {
    std::string input;
    std::string lower;
    std::string upper;
  };
  const Case cases[] = {
      {"", "", ""},
      {"Content-Type", "content-type", "CONTENT-TYPE"},
      // The neighbours of 'A'..'Z' and 'a'..'z' stay.
      {"AZaz09@[`{", "azaz09@[`{", "AZAZ09@[`{"},
      // "été" and "ÉTÉ": the bytes of UTF-8 sequences are not letters.
      {"\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9", "\xC3\xA9T\xC3\xA9"},
      {"\xC3\x89T\xC3\x89", "\xC3\x89t\xC3\x89", "\xC3\x89T\xC3\x89"},
      // Latin-1 letters, whatever the locale would make of them.
      {"\xC0\xE0", "\xC0\xE0", "\xC0\xE0"},
  };
  for (const auto& [input, lower, upper] : cases) {
    EXPECT_EQ(ascii_lower(input), lower);
    std::string in_place = input;
    ascii_lower_in_place(in_place);
    EXPECT_EQ(in_place, lower);
    EXPECT_EQ(ascii_upper(input), upper);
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
}  // namespace tarq::text
