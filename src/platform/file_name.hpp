#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tarq::platform {

// The last component of `path` as UTF-8 text ("b.txt" for "a/b.txt" and for "a/b.txt/"),
// or nullopt when there is none ("/", ".", "a/..") or it is not valid text.
std::optional<std::string> file_name_text(const std::filesystem::path& path);
// Text is not a path (on Windows it would be read in the ANSI code page): convert it with
// path_from_text first.
std::optional<std::string> file_name_text(std::string_view text) = delete;

}  // namespace tarq::platform
