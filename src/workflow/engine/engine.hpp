#pragma once

#include <boost/asio/awaitable.hpp>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "workflow/engine/run_response.hpp"
#include "workflow/workflow_config.hpp"

namespace tarq::workflow::runtime {
class WorkflowRuntime;
}

namespace tarq::workflow::engine {

// Executes one run of `workflow` (the run's own copy) starting from `vars`: the paused
// check, the signature gate, then each step with its retries, recording progress in the
// run store. Throws only the gate's refusals and run-store failures; a failing step is
// reported in the response.
boost::asio::awaitable<RunResponse> run(runtime::WorkflowRuntime& runtime, WorkflowConfig workflow,
                                        std::map<std::string, nlohmann::json> vars);

}  // namespace tarq::workflow::engine
