#pragma once

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "workflow/engine/run_response.hpp"
#include "workflow/runtime/workflow_runtime.hpp"

namespace tarq::workflow::triggers {

// Runs `workflow_id` for a webhook request, with "trigger.payload" set to `body` when there
// is one. Throws "workflow `<id>` does not declare a webhook_in trigger" when the catalogue
// has no such workflow or it declares no webhook_in trigger, and whatever the run throws.
// Logs nothing itself.
boost::asio::awaitable<engine::RunResponse> fire_webhook(runtime::WorkflowRuntime& runtime,
                                                         std::string workflow_id,
                                                         std::optional<nlohmann::json> body);

}  // namespace tarq::workflow::triggers
