#pragma once

#include <boost/asio/awaitable.hpp>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "metrics/agent_metrics.hpp"
#include "workflow/engine/run_response.hpp"
#include "workflow/runtime/workflow_runtime.hpp"

namespace tarq::workflow::triggers {

// The two log events of one trigger kind ("cron trigger fired", "cron trigger run failed")
// and the kind its firings are counted under.
struct FiringEvents {
  std::string_view fired;
  std::string_view failed;
  metrics::TriggerKind kind;
};

// What one firing came to: the run's response, or the text of the error that kept the run
// from happening (unknown workflow, refused signature, run store).
struct FiringOutcome {
  std::optional<engine::RunResponse> response;
  std::string error;
};

// Counts a firing of `kind`, starts a run of `workflow_id` with `vars` and waits for it.
// Throws only its cancellation.
boost::asio::awaitable<FiringOutcome> fire(std::shared_ptr<runtime::WorkflowRuntime> runtime,
                                           std::string workflow_id,
                                           std::map<std::string, nlohmann::json> vars,
                                           metrics::TriggerKind kind);

// `fire`, then logs the outcome: the INFO event with run_id, workflow (and path) and status,
// or the WARN event with workflow (and path) and error. The trigger carries on either way.
boost::asio::awaitable<void> fire_and_log(std::shared_ptr<runtime::WorkflowRuntime> runtime,
                                          std::string workflow_id,
                                          std::map<std::string, nlohmann::json> vars,
                                          FiringEvents events, std::string path = {});

}  // namespace tarq::workflow::triggers
