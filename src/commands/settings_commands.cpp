/*
 * Reads and changes the agent's settings on behalf of remote commands. Each change first parses
 * its arguments completely, then edits the shared record and writes the file under one write lock,
 * and only afterwards updates whoever works from a separate copy: the folder supervisor or the
 * shared auto-save value. Bad input therefore fails before any lock is taken. The answers are
 * built from the parsed values, not read back from the settings.
 */
#include "commands/settings_commands.hpp"

#include <string>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "commands/command_args.hpp"
#include "util/blocking.hpp"

namespace tarq::commands {
namespace {

using nlohmann::json;

json optional_text(const std::optional<std::string>& text) {
  return text ? json(*text) : json(nullptr);
}

json folders_json(const std::vector<settings::WatchFolder>& folders) {
  auto rows = json::array();
  for (const auto& folder : folders) {
    rows.push_back({{"path", folder.path},
                    {"recipient_agent_id", folder.recipient_agent_id},
                    {"filter", folder.filter}});
  }
  return rows;
}

// The whole list, or the error of its first bad element.
std::vector<settings::WatchFolder> read_folders(const json& args) {
  const auto& given = arg(args, "folders");
  if (!given.is_array())
    throw Error("set_watch_folders: `folders` (array) required", ErrorKind::kInvalidInput);
  std::vector<settings::WatchFolder> folders;
  folders.reserve(given.size());
  // Positions in messages count from zero: a second element without a path fails with "folder[1]:
  // `path` (string) required".
  for (std::size_t index = 0; index < given.size(); ++index) {
    const auto& element = given[index];
    const std::string where = "folder[" + std::to_string(index) + "]: ";
    auto path = string_arg(element, "path");
    if (!path)
      throw Error(where + "`path` (string) required", ErrorKind::kInvalidInput);
    auto recipient = string_arg(element, "recipient_agent_id");
    if (!recipient)
      throw Error(where + "`recipient_agent_id` (string) required", ErrorKind::kInvalidInput);
    // When no filter is obtained from the element, "*" is stored, so the settings and the answer
    // show the default explicitly.
    folders.push_back(
        {std::move(*path), std::move(*recipient), string_arg(element, "filter").value_or("*")});
  }
  return folders;
}

// Accepts a folder with saving switched off and keeps it. With `enabled` false and no folder the
// result is disabled with no folder; with `enabled` true a folder is mandatory. An empty string is
// refused in both cases rather than treated as absent.
settings::AutoSave read_auto_save(const json& args) {
  const auto& enabled = arg(args, "enabled");
  if (!enabled.is_boolean())
    throw Error("set_auto_save: `enabled` (bool) required", ErrorKind::kInvalidInput);
  settings::AutoSave auto_save{enabled.get<bool>(), std::nullopt};
  const auto& folder = arg(args, "folder");
  // An explicit null means no folder, which is the form `optional_text` writes, so a value from
  // `config_json` can be sent back.
  if (!folder.is_null()) {
    if (!folder.is_string() || folder.get_ref<const std::string&>().empty())
      throw Error("set_auto_save: `folder` must be a string", ErrorKind::kInvalidInput);
    auto_save.folder = folder.get<std::string>();
  }
  if (auto_save.enabled && !auto_save.folder)
    throw Error("set_auto_save: `folder` required when enabled=true", ErrorKind::kInvalidInput);
  return auto_save;
}

// Applies `change` to the shared settings and rewrites agent.toml, both under the write
// lock, so that the file always holds the last change. The change stays in memory when
// the write fails.
template <class Change>
boost::asio::awaitable<void> change_and_persist(settings::Locked<settings::Config>& config,
                                                const std::filesystem::path& config_file,
                                                Change change) {
  // Held across the co_await below, until the file write is over. Releasing it earlier would let a
  // second change write its file first and then be overwritten by this older one.
  auto hold = co_await config.lock.lock();
  change(config.value);
  // Captures references, so the settings and the path must outlive the blocking work. The callers
  // await this coroutine directly and keep both in their own frames.
  auto persist = [&config, &config_file] {
    try {
      settings::persist_config_to(config_file, config.value);
    } catch (...) {
      rethrow_with_context("persist agent.toml");
    }
  };
  co_await util::run_blocking(std::move(persist));
}

}  // namespace

json config_json(const settings::Config& config) {
  return {
      {"relay_url", config.relay_url},
      {"local_port", config.local_port},
      {"auto_save",
       {{"enabled", config.auto_save.enabled}, {"folder", optional_text(config.auto_save.folder)}}},
      {"watch_folders", folders_json(config.watch_folders)},
      {"monitor",
       {{"grafana_webhook", optional_text(config.monitor.grafana_webhook)},
        {"generic_webhook", optional_text(config.monitor.generic_webhook)},
        {"prometheus_enabled", config.monitor.prometheus_enabled}}}};
}

boost::asio::awaitable<json> get_config_command(settings::SharedSettings settings) {
  co_return config_json(co_await settings::read_copy(*settings.config));
}

boost::asio::awaitable<json> set_watch_folders_command(settings::SharedSettings settings,
                                                       std::filesystem::path config_file,
                                                       ReplaceWatchFolders replace,
                                                       std::shared_ptr<util::AsyncRwLock> changes,
                                                       json args) {
  // Parsed before the wait for `changes`, so a malformed request fails without queueing behind
  // other commands.
  auto folders = read_folders(args);
  auto one_change_at_a_time = co_await changes->lock();
  // Copies the list instead of moving it, because the supervisor and the answer still need it.
  auto change = [&folders](settings::Config& config) { config.watch_folders = folders; };
  co_await change_and_persist(*settings.config, config_file, change);
  // Runs after the settings lock has been released but with `changes` still held: readers of the
  // settings are not blocked while the supervisor swaps folders, yet no other list can overtake
  // this one.
  const std::size_t active = co_await replace(folders);
  co_return json{{"ok", true}, {"active", active}, {"folders", folders_json(folders)}};
}

boost::asio::awaitable<json> set_auto_save_command(settings::SharedSettings settings,
                                                   std::filesystem::path config_file, json args) {
  const auto auto_save = read_auto_save(args);
  auto change = [&auto_save](settings::Config& config) { config.auto_save = auto_save; };
  // If persisting throws, the block below is skipped: the settings record then has the new value
  // while the separate copy keeps the old one.
  co_await change_and_persist(*settings.config, config_file, change);
  {
    // The two write locks are taken one after the other and never held together, which leaves no
    // lock order to respect between them.
    auto hold = co_await settings.auto_save->lock.lock();
    settings.auto_save->value = auto_save;
  }
  co_return json{
      {"ok", true}, {"enabled", auto_save.enabled}, {"folder", optional_text(auto_save.folder)}};
}

}  // namespace tarq::commands
