#ifdef _WIN32

#include <windows.h>

#include "platform/environment_variable.hpp"
#include "platform/wide_text.hpp"

namespace tarq::platform {

// The process's own block, not the C runtime's narrow copy: that one holds the text in the
// ANSI code page, where most of Unicode has no place.
std::optional<std::string> environment_variable(const char* name) {
  const std::wstring wide_name = wide_from_utf8(name);
  std::wstring value(64, L'\0');
  for (;;) {
    SetLastError(ERROR_SUCCESS);
    const DWORD length =
        GetEnvironmentVariableW(wide_name.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (length == 0) {
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND)
        return std::nullopt;
      return std::string();
    }
    // Too small: `length` is the size needed, the terminator included.
    if (length >= value.size()) {
      value.resize(length);
      continue;
    }
    value.resize(length);
    return utf8_from_wide_lossy(value);
  }
}

}  // namespace tarq::platform

#endif
