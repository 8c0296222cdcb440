/*
 * Folds, compares and trims byte strings with explicit character ranges in place of the
 * locale-dependent C functions. Both public trims hand their own set of blanks to one helper. They
 * return views into the caller's buffer, which must outlive the result.
 */
#include "text/ascii.hpp"

#include <algorithm>

namespace tarq::text {
namespace {

char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

char upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

std::string_view trim(std::string_view text, std::string_view blanks) {
  const auto first = text.find_first_not_of(blanks);
  // Text of blanks alone, or empty text, stops here, so npos never reaches the arithmetic below.
  if (first == std::string_view::npos)
    return {};
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

}  // namespace

void ascii_lower_in_place(std::string& text) {
  std::transform(text.begin(), text.end(), text.begin(), lower);
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  ascii_lower_in_place(out);
  return out;
}

std::string ascii_upper(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), upper);
  return out;
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  // The sizes must match first, because this form of std::equal reads as many bytes of `b` as `a`
  // has.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return lower(x) == lower(y); });
}

std::string_view trim_blanks(std::string_view text) {
  return trim(text, " \t");
}

std::string_view trim_whitespace(std::string_view text) {
  return trim(text, " \t\n\v\f\r");
}

}  // namespace tarq::text
