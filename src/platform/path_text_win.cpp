#ifdef _WIN32

#include <string_view>

#include "platform/path_text.hpp"
#include "text/utf8.hpp"

namespace tarq::platform {
namespace {

bool is_high_surrogate(wchar_t unit) {
  return unit >= 0xD800 && unit <= 0xDBFF;
}

bool is_low_surrogate(wchar_t unit) {
  return unit >= 0xDC00 && unit <= 0xDFFF;
}

enum class LoneSurrogate { refuse, replace };

// Native names are UTF-16 units, which are text unless a surrogate is left unpaired.
std::optional<std::string> utf8_from_utf16(std::wstring_view units, LoneSurrogate policy) {
  std::string out;
  for (std::size_t i = 0; i < units.size(); ++i) {
    const wchar_t unit = units[i];
    if (is_high_surrogate(unit) && i + 1 < units.size() && is_low_surrogate(units[i + 1])) {
      text::append_utf8(
          out, 0x10000 + ((char32_t(unit) - 0xD800) << 10) + (char32_t(units[i + 1]) - 0xDC00));
      ++i;
    } else if (is_high_surrogate(unit) || is_low_surrogate(unit)) {
      if (policy == LoneSurrogate::refuse)
        return std::nullopt;
      out += text::kReplacementCharacter;
    } else {
      text::append_utf8(out, unit);
    }
  }
  return out;
}

}  // namespace

std::optional<std::string> path_text(const std::filesystem::path& path) {
  return utf8_from_utf16(path.native(), LoneSurrogate::refuse);
}

std::string path_text_lossy(const std::filesystem::path& path) {
  return *utf8_from_utf16(path.native(), LoneSurrogate::replace);
}

}  // namespace tarq::platform

#endif
