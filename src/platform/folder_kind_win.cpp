#ifdef _WIN32

#include <windows.h>

#include "platform/folder_kind.hpp"

namespace tarq::platform {

// Links and junctions are both reparse points; the standard library does not tell
// junctions apart from folders.
bool is_plain_folder(const std::filesystem::path& path, std::error_code& error) {
  error.clear();
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    error = std::error_code(static_cast<int>(GetLastError()), std::system_category());
    return false;
  }
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
         (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
}

}  // namespace tarq::platform

#endif
