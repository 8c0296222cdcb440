/*
 * Appends fixed file names to whatever `platform::data_dir()` returns, asking for the directory on
 * each call and caching nothing.
 */
#include "settings/data_paths.hpp"

#include "platform/data_dir.hpp"

namespace tarq::settings {

std::filesystem::path config_path() {
  return platform::data_dir() / "agent.toml";
}
std::filesystem::path vault_path() {
  return platform::data_dir() / "vault.enc";
}
std::filesystem::path link_code_path() {
  return platform::data_dir() / "link-code.txt";
}

}  // namespace tarq::settings
