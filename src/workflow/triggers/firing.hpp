#pragma once

#include <boost/asio/awaitable.hpp>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "metrics/agent_metrics.hpp"
#include "workflow/runtime/workflow_runtime.hpp"

namespace tarq::workflow::triggers {

// The two log events of one trigger kind ("cron trigger fired", "cron trigger run failed")
// and the kind its firings are counted under.
struct FiringEvents {
  std::string_view fired;
  std::string_view failed;
  metrics::TriggerKind kind;
};

// Counts a firing of the kind, starts a run of `workflow_id` with `vars`, waits for it and logs the
// outcome: the INFO event with run_id, workflow (and path) and status, or the WARN event with
// workflow (and path) and error. Never throws for a failed run; the trigger carries on.
boost::asio::awaitable<void> fire_and_log(std::shared_ptr<runtime::WorkflowRuntime> runtime,
                                          std::string workflow_id,
                                          std::map<std::string, nlohmann::json> vars,
                                          FiringEvents events, std::string path = {});

}  // namespace tarq::workflow::triggers
