#ifndef _WIN32

#include "platform/file_copy.hpp"
#include "platform/file_copy_native.hpp"

namespace tarq::platform {

void rename_replacing(const std::filesystem::path& from, const std::filesystem::path& to,
                      std::error_code& error) {
  std::filesystem::rename(from, to, error);
}

// Writing into the existing file keeps what belongs to it (its permissions, its links).
void copy_file_replacing(const std::filesystem::path& from, const std::filesystem::path& to,
                         std::error_code& error) {
  std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, error);
}

}  // namespace tarq::platform

#endif
