#pragma once

#include <filesystem>
#include <string>

namespace tarq::platform {

// The path as UTF-8 text; parts that are not valid Unicode (stray bytes on Linux, lone
// surrogates on Windows) become U+FFFD.
std::string path_text_lossy(const std::filesystem::path& path);

}  // namespace tarq::platform
