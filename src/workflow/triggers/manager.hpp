#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

#include "util/broadcast.hpp"
#include "util/task_group.hpp"
#include "workflow/runtime/workflow_runtime.hpp"
#include "workflow/triggers/cron_scheduler.hpp"
#include "workflow/workflow_config.hpp"
#include "ws/event.hpp"

namespace tarq::workflow::triggers {

// The relay's event channel, which incoming triggers subscribe to.
using EventChannel = util::BroadcastSender<ws::WsEvent>;

// How many triggers of each kind the manager found at boot.
struct TriggerCounts {
  std::size_t cron_jobs = 0;
  std::size_t file_watchers = 0;
  std::size_t incoming = 0;
  std::size_t startup = 0;
  std::size_t webhook_in = 0;
  std::size_t manual = 0;
};

// The triggers of the workflows installed at boot: the cron scheduler and one task per
// file_watch, incoming and startup trigger. A later catalogue refresh neither adds nor removes any.
class TriggerManager {
 public:
  const TriggerCounts& counts() const { return counts_; }

  // Logs "trigger manager shutting down", stops the cron scheduler and waits for it, then
  // aborts the trigger tasks and waits for them (runs in flight are abandoned).
  boost::asio::awaitable<void> shutdown();

 private:
  friend boost::asio::awaitable<std::unique_ptr<TriggerManager>> start_triggers(
      std::shared_ptr<runtime::WorkflowRuntime>, const std::vector<WorkflowConfig>&,
      std::optional<EventChannel>);

  explicit TriggerManager(boost::asio::any_io_executor executor);

  TriggerCounts counts_;
  util::TaskGroup tasks_;
  std::optional<CronScheduler> scheduler_;
};

// Walks the workflows in order and their triggers in declaration order, starting each
// trigger's task on the caller's executor, then builds and starts the cron jobs and logs
// "trigger manager online" with the counts. A cron expression that does not parse ends the
// start with "parse cron `<expression as written>`" (tasks already started keep running).
// Triggers of paused workflows start like any other. Each incoming trigger subscribes to
// `events` as it starts; without the channel (offline) incoming triggers are only counted.
// The manager keeps no copy of `events`, so the channel still closes with its stream.
boost::asio::awaitable<std::unique_ptr<TriggerManager>> start_triggers(
    std::shared_ptr<runtime::WorkflowRuntime> runtime, const std::vector<WorkflowConfig>& workflows,
    std::optional<EventChannel> events = std::nullopt);

}  // namespace tarq::workflow::triggers
