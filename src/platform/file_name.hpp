#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace tarq::platform {

// The last component of `path` as UTF-8 text ("b.txt" for "a/b.txt" and for "a/b.txt/"),
// or nullopt when there is none ("/", ".", "a/..") or it is not valid text.
std::optional<std::string> file_name_text(const std::filesystem::path& path);

}  // namespace tarq::platform
