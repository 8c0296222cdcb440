#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "settings/config.hpp"
#include "settings/shared_settings.hpp"
#include "workflow/runtime/workflow_runtime.hpp"

namespace tarq::commands {

// One operation the relay may ask for: takes the command's `args` (any JSON value) and
// answers with a result value or throws the error that the relay is told.
using CommandHandler = std::function<boost::asio::awaitable<nlohmann::json>(nlohmann::json args)>;

struct Operation {
  CommandHandler handler;
  // Runs a workflow to its end, which may take hours: such commands have a budget of their
  // own so that they never hold up the quick ones.
  bool runs_workflow = false;
};

// The operations by name; built once and shared by every command task.
class CommandTable {
 public:
  void add(std::string op, Operation operation);
  // Null for an op that is not in the table.
  const Operation* find(std::string_view op) const;

 private:
  std::map<std::string, Operation, std::less<>> operations_;
};

// Replaces the watch-folder supervisor's folder set (waiting until the new watchers run)
// and answers how many watchers run afterwards.
using ReplaceWatchFolders =
    std::function<boost::asio::awaitable<std::size_t>(std::vector<settings::WatchFolder> folders)>;

// What the operations work on; every member is required.
struct CommandInputs {
  std::shared_ptr<workflow::runtime::WorkflowRuntime> runtime;
  settings::SharedSettings settings;
  // agent.toml, rewritten whole after each settings change.
  std::filesystem::path config_file;
  ReplaceWatchFolders replace_watch_folders;
  // The user's profile folder for the folder browser's starting points; nullopt when the
  // system does not know it.
  std::optional<std::filesystem::path> profile_dir;
  std::string agent_id;
  // Milliseconds since the Unix epoch, 0 before it.
  std::function<std::uint64_t()> now_ms;
};

// The ten operations: ping, run_workflow, pause_workflow, resume_workflow, get_workflows,
// get_config, set_watch_folders, list_directory, set_auto_save, get_status.
std::shared_ptr<const CommandTable> build_command_table(CommandInputs inputs);

}  // namespace tarq::commands
