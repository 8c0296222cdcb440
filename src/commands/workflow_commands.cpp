/*
 * Translates remote workflow commands into calls on the workflow runtime and its replies into
 * JSON. The commands that act on one workflow first extract its id, and a missing id fails before
 * the runtime is touched. Running is a coroutine that ends with the run's outcome, while pausing,
 * resuming and listing answer at once.
 */
#include "commands/workflow_commands.hpp"

#include <map>
#include <set>
#include <string>

#include "base/error.hpp"
#include "commands/command_args.hpp"

namespace tarq::commands {
namespace {

using nlohmann::json;

// `op` only serves as the prefix of the error message, so the sender can tell which command was
// refused.
std::string required_workflow_id(std::string_view op, const json& args) {
  auto id = string_arg(args, "workflow_id");
  if (!id)
    throw Error(std::string(op) + ": `workflow_id` required (string)", ErrorKind::kInvalidInput);
  return std::move(*id);
}

}  // namespace

// Takes the runtime as a shared pointer by value: the coroutine's frame then keeps it alive while
// the run is suspended. The plain functions below never suspend and make do with a reference.
boost::asio::awaitable<json> run_workflow_command(
    std::shared_ptr<workflow::runtime::WorkflowRuntime> runtime, json args) {
  auto id = required_workflow_id("run_workflow", args);
  std::map<std::string, json> vars;
  const auto& given = arg(args, "vars");
  // A null `vars` starts the run with no variables; any other value that is not an object is
  // refused. The values keep their JSON types and are not turned into text.
  if (!given.is_null()) {
    if (!given.is_object())
      throw Error("run_workflow: `vars` must be an object", ErrorKind::kInvalidInput);
    for (const auto& [name, value] : given.items())
      vars.emplace(name, value);
  }
  workflow::engine::RunResponse response;
  try {
    // `id` is passed without being moved, because both the error context and the answer use it
    // afterwards.
    response = co_await runtime->run_workflow_by_id(id, std::move(vars));
  } catch (...) {
    rethrow_with_context("run workflow `" + id + "`");
  }
  json answer(json::value_t::object);
  answer["workflow_id"] = std::move(id);
  answer["run_id"] = std::move(response.run_id);
  answer["status"] = workflow::engine::status_name(response.status);
  answer["completed_steps"] = response.completed_steps;
  answer["failed_step"] = response.failed_step ? json(*response.failed_step) : json(nullptr);
  co_return answer;
}

json pause_workflow_command(workflow::runtime::WorkflowRuntime& runtime, const json& args) {
  auto id = required_workflow_id("pause_workflow", args);
  const bool newly_paused = runtime.pause(id);
  // `paused` states the condition after the call and is the same for a repeated pause;
  // `newly_paused` passes on what the runtime returned. The id is moved only here, after the
  // runtime has used it.
  return {{"workflow_id", std::move(id)}, {"paused", true}, {"newly_paused", newly_paused}};
}

json resume_workflow_command(workflow::runtime::WorkflowRuntime& runtime, const json& args) {
  auto id = required_workflow_id("resume_workflow", args);
  const bool was_paused = runtime.resume(id);
  return {{"workflow_id", std::move(id)}, {"paused", false}, {"was_paused", was_paused}};
}

json get_workflows_command(const workflow::runtime::WorkflowRuntime& runtime) {
  const auto summaries = runtime.list_summaries();
  const auto paused_list = runtime.paused_ids();
  // A set avoids scanning the paused list for every workflow. The rows follow the summaries, so a
  // paused id without a summary does not appear in the answer.
  const std::set<std::string, std::less<>> paused(paused_list.begin(), paused_list.end());
  auto rows = json::array();
  for (const auto& summary : summaries) {
    rows.push_back({{"id", summary.id},
                    {"name", summary.name},
                    {"description", summary.description},
                    {"step_count", summary.step_count},
                    {"requires_signature", summary.requires_signature},
                    {"signed", summary.signed_},
                    {"paused", paused.contains(summary.id)}});
  }
  return {{"workflows", std::move(rows)}};
}

}  // namespace tarq::commands
