#include "workflow/triggers/firing.hpp"

#include "base/error.hpp"
#include "util/log.hpp"

namespace tarq::workflow::triggers {
namespace {

constexpr log::Logger kLog("tarq_agent::workflow::triggers");

}  // namespace

boost::asio::awaitable<void> fire_and_log(std::shared_ptr<runtime::WorkflowRuntime> runtime,
                                          std::string workflow_id,
                                          std::map<std::string, nlohmann::json> vars,
                                          FiringEvents events, std::string path) {
  metrics::agent_metrics().count_trigger(events.kind);
  std::string error;
  try {
    const auto response = co_await runtime->run_workflow_by_id(workflow_id, std::move(vars));
    const auto status = engine::status_name(response.status);
    if (path.empty()) {
      kLog.info(events.fired,
                {{"run_id", response.run_id}, {"workflow", workflow_id}, {"status", status}});
    } else {
      kLog.info(events.fired, {{"run_id", response.run_id},
                               {"workflow", workflow_id},
                               {"path", path},
                               {"status", status}});
    }
    co_return;
  } catch (...) {
    // An abort at shutdown abandons the run without a word.
    if (is_cancellation(std::current_exception()))
      throw;
    error = error_text(std::current_exception());
  }
  if (path.empty())
    kLog.warn(events.failed, {{"workflow", workflow_id}, {"error", error}});
  else
    kLog.warn(events.failed, {{"workflow", workflow_id}, {"path", path}, {"error", error}});
}

}  // namespace tarq::workflow::triggers
