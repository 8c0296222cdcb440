#include "workflow/steps/file_name.hpp"

#include <string_view>

namespace tarq::workflow::steps {
namespace {

bool is_valid_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = 0;
    char32_t code = 0;
    if (lead < 0x80) {
      ++i;
      continue;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
      code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      code = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      code = lead & 0x07;
    } else {
      return false;
    }
    if (i + length > text.size())
      return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80)
        return false;
      code = (code << 6) | (next & 0x3F);
    }
    const bool overlong = (length == 3 && code < 0x800) || (length == 4 && code < 0x10000);
    if (overlong || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
      return false;
    i += length;
  }
  return true;
}

std::optional<std::string> utf8_text(const std::filesystem::path& path) {
  std::string text;
  try {
    const auto utf8 = path.u8string();
    text.assign(utf8.begin(), utf8.end());
  } catch (const std::exception&) {
    return std::nullopt;  // a native name that does not convert to UTF-8
  }
  if (!is_valid_utf8(text))
    return std::nullopt;
  return text;
}

}  // namespace

std::optional<std::string> path_text(const std::filesystem::path& path) {
  return utf8_text(path);
}

std::optional<std::string> file_name_text(const std::filesystem::path& path) {
  // Trailing separators and "." components do not name anything, so the name is the
  // last component that is neither.
  std::filesystem::path last;
  for (const auto& component : path) {
    if (!component.empty() && component != ".")
      last = component;
  }
  if (last.empty() || last == ".." || last == path.root_directory() || last == path.root_name()) {
    return std::nullopt;
  }
  return utf8_text(last);
}

}  // namespace tarq::workflow::steps
