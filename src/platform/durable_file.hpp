#pragma once

#include <filesystem>
#include <string_view>

namespace tarq::platform {

// Writes `bytes` to a partial file next to `path` (see PartialFile), flushes it to the disk
// and renames it over `path` (the rename is atomic on both platforms). The partial file is
// removed when any step fails. The parent folder must exist.
void replace_file_durably(const std::filesystem::path& path, std::string_view bytes);

}  // namespace tarq::platform
