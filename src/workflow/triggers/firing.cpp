/*
 * Starts a workflow run for a trigger and reports how it went. The first function counts the
 * firing, awaits the run and turns exceptions into an outcome value; the second wraps it and
 * writes one log line. Cancellation is the exception that passes through both, so an aborted task
 * ends without logging an outcome.
 */
#include "workflow/triggers/firing.hpp"

#include "base/error.hpp"
#include "util/log.hpp"
#include "workflow/triggers/logger.hpp"

namespace tarq::workflow::triggers {

boost::asio::awaitable<FiringOutcome> fire(std::shared_ptr<runtime::WorkflowRuntime> runtime,
                                           std::string workflow_id,
                                           std::map<std::string, nlohmann::json> vars,
                                           metrics::TriggerKind kind) {
  // Counted before the run starts, so firings that fail or are aborted are included.
  metrics::agent_metrics().count_trigger(kind);
  FiringOutcome outcome;
  try {
    outcome.response = co_await runtime->run_workflow_by_id(workflow_id, std::move(vars));
  } catch (...) {
    // An abort at shutdown abandons the run without a word.
    if (is_cancellation(std::current_exception()))
      throw;
    // `response` stays empty on this path, and that, not the error text, is what callers test.
    outcome.error = error_text(std::current_exception());
  }
  co_return outcome;
}

boost::asio::awaitable<void> fire_and_log(std::shared_ptr<runtime::WorkflowRuntime> runtime,
                                          std::string workflow_id,
                                          std::map<std::string, nlohmann::json> vars,
                                          FiringEvents events, std::string path) {
  // `workflow_id` is copied because the log lines below still need it after the run.
  const auto outcome = co_await fire(std::move(runtime), workflow_id, std::move(vars), events.kind);
  // A response means INFO whatever its status, so a run that ended badly shows it only in
  // "status"; WARN is for runs that gave no response.
  if (const auto& response = outcome.response) {
    const auto status = engine::status_name(response->status);
    if (path.empty()) {
      kLog.info(events.fired,
                {{"run_id", response->run_id}, {"workflow", workflow_id}, {"status", status}});
    } else {
      kLog.info(events.fired, {{"run_id", response->run_id},
                               {"workflow", workflow_id},
                               {"path", path},
                               {"status", status}});
    }
  } else if (path.empty()) {
    kLog.warn(events.failed, {{"workflow", workflow_id}, {"error", outcome.error}});
  } else {
    kLog.warn(events.failed, {{"workflow", workflow_id}, {"path", path}, {"error", outcome.error}});
  }
}

}  // namespace tarq::workflow::triggers
