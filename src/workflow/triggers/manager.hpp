#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

#include "util/task_group.hpp"
#include "workflow/runtime/workflow_runtime.hpp"
#include "workflow/triggers/cron_scheduler.hpp"
#include "workflow/workflow_config.hpp"

namespace tarq::workflow::triggers {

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
// file_watch and startup trigger. A later catalogue refresh neither adds nor removes any.
class TriggerManager {
 public:
  const TriggerCounts& counts() const { return counts_; }

  // Logs "trigger manager shutting down", stops the cron scheduler and waits for it, then
  // aborts the trigger tasks and waits for them (runs in flight are abandoned).
  boost::asio::awaitable<void> shutdown();

 private:
  friend boost::asio::awaitable<std::unique_ptr<TriggerManager>> start_triggers(
      std::shared_ptr<runtime::WorkflowRuntime>, const std::vector<WorkflowConfig>&);

  explicit TriggerManager(boost::asio::any_io_executor executor);

  TriggerCounts counts_;
  util::TaskGroup tasks_;
  std::optional<CronScheduler> scheduler_;
};

// Walks the workflows in order and their triggers in declaration order, starting each
// trigger's task on the caller's executor, then builds and starts the cron jobs and logs
// "trigger manager online" with the counts. A cron expression that does not parse ends the
// start with "parse cron `<expression as written>`" (tasks already started keep running).
// Triggers of paused workflows start like any other.
boost::asio::awaitable<std::unique_ptr<TriggerManager>> start_triggers(
    std::shared_ptr<runtime::WorkflowRuntime> runtime,
    const std::vector<WorkflowConfig>& workflows);

}  // namespace tarq::workflow::triggers
