/*
 * Converts between UTF-8 and UTF-16 on Windows. The way to UTF-16 uses the system converter, once
 * to measure and once to fill. The way back is one loop over the units, shared by the strict and
 * the lossy form, which differ only in what an unpaired surrogate leads to.
 */
#ifdef _WIN32

#include <windows.h>

#include "base/error.hpp"
#include "platform/wide_text.hpp"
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

std::optional<std::string> utf8_from_utf16(std::wstring_view units, LoneSurrogate policy) {
  std::string out;
  for (std::size_t i = 0; i < units.size(); ++i) {
    const wchar_t unit = units[i];
    if (is_high_surrogate(unit) && i + 1 < units.size() && is_low_surrogate(units[i + 1])) {
      // Each half carries 10 bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      text::append_utf8(
          out, 0x10000 + ((char32_t(unit) - 0xD800) << 10) + (char32_t(units[i + 1]) - 0xDC00));
      // The low half is used up; read again, it would count as unpaired.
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

std::wstring wide_from_utf8(std::string_view text) {
  // The system call fails on a length of 0, which would be reported below as invalid UTF-8.
  if (text.empty())
    return {};
  const int size = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                                       static_cast<int>(text.size()), nullptr, 0);
  if (size <= 0)
    throw Error("text is not valid UTF-8");
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                      wide.data(), size);
  return wide;
}

std::optional<std::string> utf8_from_wide(std::wstring_view units) {
  return utf8_from_utf16(units, LoneSurrogate::refuse);
}

std::string utf8_from_wide_lossy(std::wstring_view units) {
  // With `replace` no path returns nullopt, so there is a value to take.
  return *utf8_from_utf16(units, LoneSurrogate::replace);
}

}  // namespace tarq::platform

#endif
