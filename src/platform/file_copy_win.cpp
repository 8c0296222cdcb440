#ifdef _WIN32

#include <windows.h>

#include "platform/file_copy.hpp"
#include "platform/file_copy_native.hpp"

namespace tarq::platform {

void rename_replacing(const std::filesystem::path& from, const std::filesystem::path& to,
                      std::error_code& error) {
  error.clear();
  if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    error.assign(static_cast<int>(GetLastError()), std::system_category());
}

void copy_file_replacing(const std::filesystem::path& from, const std::filesystem::path& to,
                         std::error_code& error) {
  copy_file_through_temporary(from, to, error);
}

}  // namespace tarq::platform

#endif
