#pragma once

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <nlohmann/json.hpp>

#include "workflow/runtime/workflow_runtime.hpp"

namespace tarq::commands {

// `workflow_id` with the members of the run's response; a run that ends failed, escalated
// or halted is still an answer. Errors of the run itself carry "run workflow `<id>`".
boost::asio::awaitable<nlohmann::json> run_workflow_command(
    std::shared_ptr<workflow::runtime::WorkflowRuntime> runtime, nlohmann::json args);

// `workflow_id`, `paused` true and `newly_paused`.
nlohmann::json pause_workflow_command(workflow::runtime::WorkflowRuntime& runtime,
                                      const nlohmann::json& args);

// `workflow_id`, `paused` false and `was_paused`.
nlohmann::json resume_workflow_command(workflow::runtime::WorkflowRuntime& runtime,
                                       const nlohmann::json& args);

// `workflows`: each summary with `paused`.
nlohmann::json get_workflows_command(const workflow::runtime::WorkflowRuntime& runtime);

}  // namespace tarq::commands
