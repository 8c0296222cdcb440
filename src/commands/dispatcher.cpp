/*
 * Turns the stream of relay events into running commands. One loop receives events, drops ids it
 * has seen recently, looks up the operation and takes a place in the slot queue, then hands the
 * rest to a task of its own. That task waits for its slot, runs the handler, records the outcome
 * and posts the result. The loop itself never waits for a command to finish, so a slow handler
 * does not stop later events from being read. When the loop ends, the task group is drained or
 * cancelled before the coroutine returns.
 */
#include "commands/dispatcher.hpp"

#include <boost/asio/this_coro.hpp>
#include <chrono>
#include <deque>
#include <exception>
#include <string>
#include <unordered_set>
#include <utility>

#include "base/error.hpp"
#include "commands/command_slots.hpp"
#include "metrics/agent_metrics.hpp"
#include "util/log.hpp"
#include "util/task_group.hpp"

namespace tarq::commands {
namespace {

namespace asio = boost::asio;
using nlohmann::json;

constexpr log::Logger kLog("tarq_agent::commands");

// The ids of the last `capacity` commands.
class RecentIds {
 public:
  explicit RecentIds(std::size_t capacity) : capacity_(capacity) {}

  // False when `id` is among them already; otherwise remembers it, forgetting the oldest.
  bool insert(const std::string& id) {
    // A capacity of zero turns the duplicate check off: every id counts as new and nothing is
    // stored.
    if (capacity_ == 0)
      return true;
    if (!ids_.insert(id).second)
      return false;
    // The set answers lookups and the deque keeps arrival order, so both must hold the same ids.
    // With capacity 2, inserting a, b, c forgets a, and a would then be accepted again. A rejected
    // duplicate does not move its id to the back.
    order_.push_back(id);
    if (order_.size() > capacity_) {
      ids_.erase(order_.front());
      order_.pop_front();
    }
    return true;
  }

 private:
  std::size_t capacity_;
  std::unordered_set<std::string> ids_;
  std::deque<std::string> order_;
};

// Runs the operation, or fails for an op that the table does not have.
asio::awaitable<json> run_operation(const Operation* operation, const ws::Command& command) {
  if (operation == nullptr)
    throw Error("no such op `" + command.op + "`", ErrorKind::kNotFound);
  co_return co_await operation->handler(command.args);
}

// `operation`: the command's entry of the table (which it keeps alive), null for an unknown
// op. `started`: when the command arrived; its time waiting for a slot counts in `dur_ms`.
asio::awaitable<void> execute(std::shared_ptr<const Operation> operation, ws::Command command,
                              std::shared_ptr<const api::RelayClient> relay,
                              CommandSlots::Ticket ticket,
                              std::chrono::steady_clock::time_point started) {
  // The slot is held until this coroutine ends, so it also covers the post to the relay below.
  const auto slot = co_await ticket.wait();

  api::CommandResult result;
  try {
    result.output = co_await run_operation(operation.get(), command);
    result.ok = true;
  } catch (...) {
    const auto failure = std::current_exception();
    // Cancellation is not a command failure: it leaves at once, with no metric, no log line and no
    // result posted.
    if (is_cancellation(failure))
      throw;
    result.error = error_text(failure);
  }
  // Taken before the post, so the duration covers queueing and the handler but not the delivery of
  // the result.
  const auto dur_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now() - started)
                          .count();
  metrics::agent_metrics().count_command(
      command.op, result.ok ? metrics::Outcome::kOk : metrics::Outcome::kFailed);
  if (result.ok) {
    kLog.info("command ok", {{"cmd_id", command.cmd_id}, {"op", command.op}, {"dur_ms", dur_ms}});
  } else {
    kLog.warn("command failed", {{"cmd_id", command.cmd_id},
                                 {"op", command.op},
                                 {"dur_ms", dur_ms},
                                 {"error", *result.error}});
  }

  try {
    co_await relay->post_command_result(command.cmd_id, std::move(result));
  } catch (...) {
    const auto failure = std::current_exception();
    if (is_cancellation(failure))
      throw;
    kLog.warn("failed to post command result to relay",
              {{"cmd_id", command.cmd_id}, {"error", error_text(failure)}});
  }
}

}  // namespace

asio::awaitable<void> run_command_dispatcher(std::shared_ptr<const CommandTable> table,
                                             util::BroadcastReceiver<ws::WsEvent> events,
                                             std::shared_ptr<const api::RelayClient> relay,
                                             DispatcherLimits limits) {
  const auto executor = co_await asio::this_coro::executor;
  util::TaskGroup commands(executor, "commands");
  CommandSlots slots(limits.running, limits.workflow_runs);
  RecentIds recent(limits.remembered_ids);
  std::exception_ptr failure;
  try {
    for (;;) {
      auto received = co_await events.receive();
      if (auto* event = std::get_if<ws::WsEvent>(&received)) {
        auto* command = std::get_if<ws::Command>(event);
        if (command == nullptr)
          continue;
        // The id is remembered before the command runs, so a repeat is ignored even when the first
        // attempt failed.
        if (!recent.insert(command->cmd_id)) {
          kLog.warn("duplicate command ignored",
                    {{"cmd_id", command->cmd_id}, {"op", command->op}});
          continue;
        }
        // The place in the queue is taken here, so that commands wait in arrival order.
        const auto started = std::chrono::steady_clock::now();
        kLog.info("command received", {{"cmd_id", command->cmd_id}, {"op", command->op}});
        // Shares ownership of the whole table while pointing at one entry, so the entry stays
        // valid for as long as the task runs. For an unknown op the pointer is null, and the task
        // reports the error as an ordinary failed result.
        std::shared_ptr<const Operation> operation(table, table->find(command->op));
        const auto kind = operation != nullptr && operation->runs_workflow
                              ? CommandSlots::Kind::kWorkflowRun
                              : CommandSlots::Kind::kQuick;
        auto ticket = slots.enqueue(kind, executor);
        // Built before the spawn, because the command is moved into the task there.
        std::string what = "command " + command->op;
        commands.spawn(
            execute(std::move(operation), std::move(*command), relay, std::move(ticket), started),
            std::move(what));
      } else if (const auto* lagged = std::get_if<util::Lagged>(&received)) {
        kLog.warn("command dispatcher lagged on WS broadcast", {{"missed", lagged->dropped}});
      } else {
        kLog.info("command dispatcher exiting \u2014 WS channel closed");
        break;
      }
    }
    co_await commands.wait_idle();
  } catch (...) {
    // A handler cannot contain co_await, so the exception is kept and the clean-up happens after
    // the block.
    failure = std::current_exception();
  }
  // After a cancellation this coroutine would still count as cancelled and the next co_await would
  // throw; the reset lets the shutdown be awaited.
  co_await asio::this_coro::reset_cancellation_state();
  co_await commands.shutdown();
  if (failure && !is_cancellation(failure))
    std::rethrow_exception(failure);
}

}  // namespace tarq::commands
