#include "util/name_filter.hpp"

#include "platform/file_name.hpp"
#include "text/ascii.hpp"

namespace tarq::util {
namespace {

using text::equals_ignoring_ascii_case;
using text::trim_whitespace;

bool piece_matches(std::string_view piece, std::string_view name) {
  if (piece.empty())
    return false;
  if (piece.starts_with("*.")) {
    const auto dot = name.rfind('.');
    const auto extension = dot == std::string_view::npos ? name : name.substr(dot + 1);
    return equals_ignoring_ascii_case(extension, piece.substr(2));
  }
  if (piece.starts_with('*'))
    return name.ends_with(piece.substr(1));
  return equals_ignoring_ascii_case(piece, name);
}

}  // namespace

bool matches_name_filter(const std::filesystem::path& path, std::string_view filter) {
  filter = trim_whitespace(filter);
  if (filter.empty() || filter == "*")
    return true;
  const auto name = platform::file_name_text(path);
  if (!name)
    return false;
  while (true) {
    const auto comma = filter.find(',');
    if (piece_matches(trim_whitespace(filter.substr(0, comma)), *name))
      return true;
    if (comma == std::string_view::npos)
      return false;
    filter.remove_prefix(comma + 1);
  }
}

}  // namespace tarq::util
