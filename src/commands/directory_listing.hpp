#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>

namespace tarq::commands {

// The folder browser. With a non-empty `path` argument: `path`, `parent` (null at a root)
// and `entries` (`name`, `is_dir`, `full_path`): dotfiles left out, links never folders,
// folders first, then names in byte order. Fails with "read_dir <path>" and the cause.
// Without one: the starting points, the existing profile folders ("Home", "Desktop",
// "Documents", "Downloads") and then the existing drive roots. Blocking.
nlohmann::json list_directory_command(const std::optional<std::filesystem::path>& profile_dir,
                                      const nlohmann::json& args);

}  // namespace tarq::commands
