#ifdef _WIN32

#include <windows.h>

#include <filesystem>
#include <system_error>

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
  // The temporary would be moved onto the source itself and the copy reported as done: a
  // file copied onto itself is refused, as the C++ library's own copy refuses it.
  std::error_code missing;  // a target that does not exist yet is not the source
  if (std::filesystem::equivalent(from, to, missing)) {
    error = std::make_error_code(std::errc::file_exists);
    return;
  }
  copy_file_through_temporary(from, to, error);
}

}  // namespace tarq::platform

#endif
