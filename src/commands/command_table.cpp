/*
 * Binds each operation name to a coroutine handler that captures the inputs it works on. The table
 * is filled completely before it is returned as a pointer to const, so command tasks can call
 * `find` at the same time without a lock.
 */
#include "commands/command_table.hpp"

#include <utility>

#include "commands/directory_listing.hpp"
#include "commands/settings_commands.hpp"
#include "commands/status_commands.hpp"
#include "commands/workflow_commands.hpp"
#include "util/blocking.hpp"

namespace tarq::commands {
namespace {

namespace asio = boost::asio;
using nlohmann::json;

// A handler that answers at once, without waiting for anything.
template <class Answer>
CommandHandler immediate(Answer answer) {
  // The coroutine reads `answer` through the closure, not from its own frame, so the handler must
  // outlive the awaitable it returned. `args` is a by-value parameter and lives in the frame.
  return [answer = std::move(answer)](json args) -> asio::awaitable<json> {
    co_return answer(std::move(args));
  };
}

}  // namespace

void CommandTable::add(std::string op, Operation operation) {
  // Adding a name again replaces the earlier operation.
  operations_.insert_or_assign(std::move(op), std::move(operation));
}

const Operation* CommandTable::find(std::string_view op) const {
  const auto found = operations_.find(op);
  return found == operations_.end() ? nullptr : &found->second;
}

std::shared_ptr<const CommandTable> build_command_table(CommandInputs inputs) {
  auto table = std::make_shared<CommandTable>();
  const auto runtime = inputs.runtime;
  const auto settings = inputs.settings;
  const auto config_file = inputs.config_file;
  const auto now_ms = inputs.now_ms;

  table->add("ping", {immediate([now_ms](json args) { return ping_command(now_ms(), args); })});
  // The one operation flagged as running a workflow; pausing and resuming keep the default and
  // count as quick.
  table->add(
      "run_workflow",
      {.handler = [runtime](json args) { return run_workflow_command(runtime, std::move(args)); },
       .runs_workflow = true});
  table->add(
      "pause_workflow",
      {immediate([runtime](const json& args) { return pause_workflow_command(*runtime, args); })});
  table->add(
      "resume_workflow",
      {immediate([runtime](const json& args) { return resume_workflow_command(*runtime, args); })});
  table->add("get_workflows",
             {immediate([runtime](const json&) { return get_workflows_command(*runtime); })});
  table->add("get_config", {[settings](json) { return get_config_command(settings); }});
  // `changes` is created once, with the handler, so every set_watch_folders call shares the same
  // lock. Made inside the body, it would be a new lock per call and order nothing.
  table->add("set_watch_folders", {[settings, config_file, replace = inputs.replace_watch_folders,
                                    changes = std::make_shared<util::AsyncRwLock>()](json args) {
               return set_watch_folders_command(settings, config_file, replace, changes,
                                                std::move(args));
             }});
  table->add("set_auto_save", {[settings, config_file](json args) {
               return set_auto_save_command(settings, config_file, std::move(args));
             }});
  table->add(
      "list_directory", {[profile_dir = inputs.profile_dir](json args) -> asio::awaitable<json> {
        // Borrows `args` from the coroutine frame and `profile_dir` from the closure; both must
        // last until the blocking call has finished.
        auto list = [&profile_dir, &args] { return list_directory_command(profile_dir, args); };
        co_return co_await util::run_blocking(std::move(list));
      }});
  // One `SystemMeter` is made per table, not one per request.
  StatusSources status{runtime, std::make_shared<SystemMeter>(), std::move(inputs.agent_id),
                       now_ms};
  table->add("get_status",
             {[status = std::move(status)](json) { return get_status_command(status); }});
  return table;
}

}  // namespace tarq::commands
