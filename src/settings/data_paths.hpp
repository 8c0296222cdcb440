#pragma once

#include <filesystem>

namespace tarq::settings {

// Entries of the data directory; each throws `Error("no local data dir")` like
// `platform::data_dir()`.
std::filesystem::path config_path();     // agent.toml
std::filesystem::path vault_path();      // vault.enc
std::filesystem::path link_code_path();  // link-code.txt

}  // namespace tarq::settings
