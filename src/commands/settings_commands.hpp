#pragma once

#include <boost/asio/awaitable.hpp>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>

#include "commands/command_table.hpp"
#include "settings/config.hpp"
#include "settings/shared_settings.hpp"
#include "util/async_rw_lock.hpp"

namespace tarq::commands {

// The whole settings record as JSON; absent optional values are null.
nlohmann::json config_json(const settings::Config& config);

// A copy of the shared settings, as `config_json` writes it.
boost::asio::awaitable<nlohmann::json> get_config_command(settings::SharedSettings settings);

// Checks every folder before anything changes, replaces and persists the list under the
// settings' write lock, then hands it to the supervisor. A failed persist keeps the new
// list in memory and fails with "persist agent.toml" before the supervisor is told.
// `changes` is held from start to end, so that concurrent commands reach the supervisor in
// the order they wrote the file and the last one written is the one that runs.
boost::asio::awaitable<nlohmann::json> set_watch_folders_command(
    settings::SharedSettings settings, std::filesystem::path config_file,
    ReplaceWatchFolders replace, std::shared_ptr<util::AsyncRwLock> changes, nlohmann::json args);

// Replaces and persists `auto_save` under the settings' write lock, and only once that
// lock is let go and the file written, the separate shared auto-save copy.
boost::asio::awaitable<nlohmann::json> set_auto_save_command(settings::SharedSettings settings,
                                                             std::filesystem::path config_file,
                                                             nlohmann::json args);

}  // namespace tarq::commands
