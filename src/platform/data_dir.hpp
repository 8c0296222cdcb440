#pragma once

#include <filesystem>

namespace tarq::platform {

// The per-user folder for local application data joined with "TARQ".
// Windows: the LocalAppData known folder. Linux: $XDG_DATA_HOME when it is an absolute path,
// else $HOME/.local/share. Throws `Error("no local data dir")` when neither can be found.
std::filesystem::path data_dir();

// The user's profile folder (Windows: the Profile known folder; Linux: $HOME).
// Throws `Error("no home dir")` when it cannot be found.
std::filesystem::path user_profile_dir();

}  // namespace tarq::platform
