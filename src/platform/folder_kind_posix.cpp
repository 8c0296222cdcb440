/*
 * Reads the type without following links, so a link to a folder gives false, as does a failed
 * read.
 */
#ifndef _WIN32

#include "platform/folder_kind.hpp"

namespace tarq::platform {

bool is_plain_folder(const std::filesystem::path& path, std::error_code& error) {
  return std::filesystem::is_directory(std::filesystem::symlink_status(path, error));
}

}  // namespace tarq::platform

#endif
