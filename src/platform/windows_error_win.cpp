#ifdef _WIN32

#include "platform/windows_error.hpp"

#include <string>

#include "platform/wide_text.hpp"

namespace tarq::platform {

std::string system_message(DWORD code) {
  // The wide form: the narrow one is in the ANSI code page, which is not UTF-8 on most
  // localised systems.
  wchar_t* text = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<LPWSTR>(&text), 0, nullptr);
  std::wstring wide = length != 0 && text != nullptr ? std::wstring(text, length) : std::wstring();
  LocalFree(text);
  while (!wide.empty() && (wide.back() == L'\n' || wide.back() == L'\r'))
    wide.pop_back();
  if (wide.empty())
    return "error " + std::to_string(code);
  return utf8_from_wide_lossy(wide);
}

std::string system_error_text(DWORD code) {
  return system_message(code) + " (os error " + std::to_string(code) + ")";
}

}  // namespace tarq::platform

#endif
