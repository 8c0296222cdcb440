#ifndef _WIN32

#include <string_view>

#include "platform/path_text.hpp"
#include "text/utf8.hpp"

namespace tarq::platform {

// Native names are bytes, which are text when they are well-formed UTF-8.

std::optional<std::string> path_text(const std::filesystem::path& path) {
  if (!text::is_valid_utf8(path.native()))
    return std::nullopt;
  return path.native();
}

std::string path_text_lossy(const std::filesystem::path& path) {
  std::string out;
  std::string_view rest = path.native();
  while (!rest.empty()) {
    const auto sequence = text::first_utf8_sequence(rest);
    if (sequence.well_formed) {
      out.append(rest.substr(0, sequence.length));
      rest.remove_prefix(sequence.length);
    } else {
      // Each stray byte is replaced on its own (unlike decode_utf8_lossy, which replaces a
      // maximal subpart at once), just as each lone surrogate is on Windows.
      out += text::kReplacementCharacter;
      rest.remove_prefix(1);
    }
  }
  return out;
}

}  // namespace tarq::platform

#endif
