/*
 * Lets a webhook start a workflow only if its catalogue entry opts in, then counts the trigger and
 * awaits the run, so a refused request is never counted.
 */
#include "workflow/triggers/webhook_in.hpp"

#include <algorithm>

#include "base/error.hpp"
#include "metrics/agent_metrics.hpp"

namespace tarq::workflow::triggers {

boost::asio::awaitable<engine::RunResponse> fire_webhook(runtime::WorkflowRuntime& runtime,
                                                         std::string workflow_id,
                                                         std::optional<nlohmann::json> body) {
  const auto workflow = runtime.get_workflow(workflow_id);
  // A null workflow short-circuits to false, so an unknown id is refused like a missing trigger.
  const bool declared =
      workflow &&
      std::any_of(workflow->triggers.begin(), workflow->triggers.end(),
                  [](const Trigger& t) { return std::holds_alternative<WebhookInTrigger>(t); });
  if (!declared)
    throw Error("workflow `" + workflow_id + "` does not declare a webhook_in trigger",
                ErrorKind::kRefused);
  metrics::agent_metrics().count_trigger(metrics::TriggerKind::kWebhookIn);
  std::map<std::string, nlohmann::json> vars;
  // Without a body the variable is left out; a body of JSON null still sets it, to null.
  if (body)
    vars.emplace("trigger.payload", std::move(*body));
  co_return co_await runtime.run_workflow_by_id(std::move(workflow_id), std::move(vars));
}

}  // namespace tarq::workflow::triggers
