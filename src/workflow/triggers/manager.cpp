/*
 * Starts the triggers of the given workflows and owns what keeps them running. One walk over the
 * configuration counts each trigger and spawns the file-watch, incoming and startup tasks, while
 * cron entries are only collected. They are parsed and handed to the scheduler after the walk, and
 * the scheduler starts last. Shutdown stops the scheduler before the trigger tasks.
 */
#include "workflow/triggers/manager.hpp"

#include <boost/asio/this_coro.hpp>

#include "base/error.hpp"
#include "util/log.hpp"
#include "workflow/triggers/file_watch.hpp"
#include "workflow/triggers/firing.hpp"
#include "workflow/triggers/incoming.hpp"
#include "workflow/triggers/logger.hpp"
#include "workflow/triggers/startup.hpp"

namespace tarq::workflow::triggers {
namespace {

struct CronEntry {
  std::string workflow_id;
  std::string expression;  // as written in the document
};

}  // namespace

TriggerManager::TriggerManager(boost::asio::any_io_executor executor)
    : tasks_(executor, "triggers") {}

// `workflows` is held by reference and must stay alive until the start has been awaited; the
// spawned tasks take their own copies of what they use.
boost::asio::awaitable<std::unique_ptr<TriggerManager>> start_triggers(
    std::shared_ptr<runtime::WorkflowRuntime> runtime, const std::vector<WorkflowConfig>& workflows,
    std::optional<EventChannel> events) {
  const auto executor = co_await boost::asio::this_coro::executor;
  // Plain `new` because the constructor is private: this function is a friend, std::make_unique is
  // not.
  std::unique_ptr<TriggerManager> manager(new TriggerManager(executor));
  auto& counts = manager->counts_;
  std::vector<CronEntry> cron_entries;
  for (const auto& workflow : workflows) {
    for (const auto& trigger : workflow.triggers) {
      // Manual and webhook triggers are counted only; no task is started for them here.
      if (std::holds_alternative<ManualTrigger>(trigger)) {
        ++counts.manual;
      } else if (std::holds_alternative<WebhookInTrigger>(trigger)) {
        ++counts.webhook_in;
      } else if (const auto* cron = std::get_if<CronTrigger>(&trigger)) {
        cron_entries.push_back({workflow.id, cron->cron});
        ++counts.cron_jobs;
      } else if (const auto* watch = std::get_if<FileWatchTrigger>(&trigger)) {
        manager->tasks_.spawn(run_file_watch_trigger(runtime, workflow.id, *watch));
        ++counts.file_watchers;
      } else if (const auto* incoming = std::get_if<IncomingTrigger>(&trigger)) {
        if (events) {
          // subscribe() runs while the arguments are evaluated, so the subscription exists before
          // the task first executes.
          manager->tasks_.spawn(
              run_incoming_trigger(runtime, workflow.id, incoming->sender, events->subscribe()));
        }
        ++counts.incoming;
      } else if (const auto* startup = std::get_if<StartupTrigger>(&trigger)) {
        manager->tasks_.spawn(run_startup_trigger(runtime, workflow.id, startup->delay_ms));
        ++counts.startup;
      }
    }
  }

  // Created even when there are no cron entries, so a manager that started fully always has a
  // scheduler.
  auto& scheduler = manager->scheduler_.emplace(executor);
  for (const auto& entry : cron_entries) {
    // The error context quotes the expression as configured, not the form with the seconds field
    // put in front.
    const auto schedule = with_context("parse cron `" + entry.expression + "`", [&] {
      return CronSchedule::parse(with_seconds_field(entry.expression));
    });
    // Called afresh at each due time, so it keeps its own `runtime` and `id` and passes copies;
    // overlapping firings share no arguments.
    CronScheduler::Job job = [runtime, id = entry.workflow_id] {
      return fire_and_log(
          runtime, id, {},
          {"cron trigger fired", "cron trigger run failed", metrics::TriggerKind::kCron});
    };
    scheduler.add(schedule, std::move(job));
  }
  // Comes after the last add, as the scheduler requires, and after all parsing: one bad expression
  // means that no cron job starts.
  scheduler.start();

  kLog.info("trigger manager online", {{"cron_jobs", counts.cron_jobs},
                                       {"file_watchers", counts.file_watchers},
                                       {"incoming", counts.incoming},
                                       {"startup", counts.startup},
                                       {"webhook_in", counts.webhook_in},
                                       {"manual", counts.manual}});
  co_return manager;
}

boost::asio::awaitable<void> TriggerManager::shutdown() {
  kLog.info("trigger manager shutting down");
  if (scheduler_)
    co_await scheduler_->shutdown();
  co_await tasks_.shutdown();
}

}  // namespace tarq::workflow::triggers
