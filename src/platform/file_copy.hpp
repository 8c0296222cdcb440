#pragma once

#include <filesystem>
#include <system_error>

namespace tarq::platform {

// Copies the file `from` over `to`, replacing an existing `to`; sets `error` on failure.
void copy_file_replacing(const std::filesystem::path& from, const std::filesystem::path& to,
                         std::error_code& error);

// The copy that Windows needs, where the standard library's copy with overwrite fails once
// `to` exists: copies beside `to` under a temporary name, then renames that over `to`, and
// removes the temporary when either step fails. Every platform can run it.
void copy_file_through_temporary(const std::filesystem::path& from, const std::filesystem::path& to,
                                 std::error_code& error);

}  // namespace tarq::platform
