/*
 * Decides whether a path's file name matches a comma-separated filter. Pieces are trimmed and
 * tried from left to right, and the first match wins.
 */
#include "workflow/steps/name_filter.hpp"

#include <algorithm>

#include "workflow/steps/file_name.hpp"

namespace tarq::workflow::steps {
namespace {

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && is_space(text.front()))
    text.remove_prefix(1);
  while (!text.empty() && is_space(text.back()))
    text.remove_suffix(1);
  return text;
}

char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  // The size test comes first because `std::equal` would otherwise read past a shorter `b`.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return ascii_lower(x) == ascii_lower(y);
         });
}

bool piece_matches(std::string_view piece, std::string_view name) {
  if (piece.empty())
    return false;
  if (piece.starts_with("*.")) {
    const auto dot = name.rfind('.');
    const auto extension = dot == std::string_view::npos ? name : name.substr(dot + 1);
    return equals_ignoring_ascii_case(extension, piece.substr(2));
  }
  // What follows the `*` must end the name exactly, case included; a bare `*` piece leaves an
  // empty suffix and matches any name.
  if (piece.starts_with('*'))
    return name.ends_with(piece.substr(1));
  return equals_ignoring_ascii_case(piece, name);
}

}  // namespace

bool matches_name_filter(const std::filesystem::path& path, std::string_view filter) {
  filter = trim(filter);
  // A blank filter accepts every path, even one without a file name.
  if (filter.empty() || filter == "*")
    return true;
  const auto name = file_name_text(path);
  if (!name)
    return false;
  while (true) {
    const auto comma = filter.find(',');
    // For `*.pdf, report.txt` and the name `Report.TXT`, the first piece fails on the extension
    // and the second matches once its leading space is trimmed. Without a comma, `substr` takes
    // the whole rest.
    if (piece_matches(trim(filter.substr(0, comma)), *name))
      return true;
    if (comma == std::string_view::npos)
      return false;
    filter.remove_prefix(comma + 1);
  }
}

}  // namespace tarq::workflow::steps
