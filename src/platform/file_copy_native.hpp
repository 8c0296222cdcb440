#pragma once

#include <filesystem>
#include <system_error>

namespace tarq::platform {

// Renames the file `from` onto `to` in one step, replacing an existing `to`.
void rename_replacing(const std::filesystem::path& from, const std::filesystem::path& to,
                      std::error_code& error);

}  // namespace tarq::platform
