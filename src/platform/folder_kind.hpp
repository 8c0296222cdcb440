#pragma once

#include <filesystem>
#include <system_error>

namespace tarq::platform {

// Whether `path` itself is a folder: a symbolic link or a junction is not one, whatever it
// points to. Sets `error` when its type cannot be read.
bool is_plain_folder(const std::filesystem::path& path, std::error_code& error);

}  // namespace tarq::platform
