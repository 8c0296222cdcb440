/*
 * Holds the catalogue of workflows and the set of paused ids, and hands runs to the engine. A run
 * by id copies its workflow out of the catalogue and passes the copy to the engine, which was
 * given two callbacks at construction: the signature check and the pause lookup. The two
 * collections are independent, so an id can be paused whether or not the catalogue has it, and
 * replacing the catalogue leaves the pauses alone.
 */
#include "workflow/runtime/workflow_runtime.hpp"

#include <mutex>

#include "base/error.hpp"
#include "workflow/runtime/signature_gate.hpp"

namespace tarq::workflow::runtime {

// Both callbacks capture `this`, so the object must stay at one address for as long as the engine
// lives.
WorkflowRuntime::WorkflowRuntime(steps::StepRegistry registry,
                                 std::shared_ptr<store::RunStore> store,
                                 std::shared_ptr<RelayWorkflowSource> relay,
                                 std::shared_ptr<DidPubkeyFetcher> pubkeys,
                                 engine::RunSources sources)
    : relay_(std::move(relay)),
      pubkeys_(std::move(pubkeys)),
      engine_(
          std::move(registry), std::move(store), std::move(sources),
          [this](const WorkflowConfig& workflow) { return verify_signature(workflow); },
          [this](std::string_view id) { return is_paused(id); }) {}

void WorkflowRuntime::install(const std::vector<WorkflowConfig>& workflows) {
  // Built before the lock is taken, so readers wait only for the swap. Being declared before the
  // lock, it is also destroyed after it, which frees the old catalogue with the lock already
  // released.
  std::map<std::string, WorkflowConfig, std::less<>> catalogue;
  for (const auto& workflow : workflows)
    catalogue.insert_or_assign(workflow.id, workflow);
  std::unique_lock lock(catalogue_mutex_);
  catalogue_.swap(catalogue);
}

std::optional<WorkflowConfig> WorkflowRuntime::get_workflow(std::string_view id) const {
  std::shared_lock lock(catalogue_mutex_);
  const auto found = catalogue_.find(id);
  if (found == catalogue_.end())
    return std::nullopt;
  return found->second;
}

std::vector<WorkflowSummary> WorkflowRuntime::list_summaries() const {
  std::shared_lock lock(catalogue_mutex_);
  std::vector<WorkflowSummary> summaries;
  summaries.reserve(catalogue_.size());
  for (const auto& [id, workflow] : catalogue_)
    summaries.push_back(summarize(workflow));
  return summaries;
}

boost::asio::awaitable<engine::RunResponse> WorkflowRuntime::run_workflow_by_id(
    std::string id, std::map<std::string, nlohmann::json> vars) {
  // The run owns this copy, so an `install` during the run cannot change it.
  auto workflow = get_workflow(id);
  if (!workflow)
    throw Error("unknown workflow `" + id + "`", ErrorKind::kNotFound);
  co_return co_await engine_.run(std::move(*workflow), std::move(vars));
}

bool WorkflowRuntime::pause(std::string id) {
  std::unique_lock lock(paused_mutex_);
  return paused_.insert(std::move(id)).second;
}

bool WorkflowRuntime::resume(std::string_view id) {
  std::unique_lock lock(paused_mutex_);
  // Lookup and erase share one exclusive lock, so of two callers resuming the same id just one
  // gets true.
  const auto found = paused_.find(id);
  if (found == paused_.end())
    return false;
  paused_.erase(found);
  return true;
}

bool WorkflowRuntime::is_paused(std::string_view id) const {
  std::shared_lock lock(paused_mutex_);
  return paused_.find(id) != paused_.end();
}

std::vector<std::string> WorkflowRuntime::paused_ids() const {
  std::shared_lock lock(paused_mutex_);
  return {paused_.begin(), paused_.end()};
}

boost::asio::awaitable<void> WorkflowRuntime::verify_signature(const WorkflowConfig& workflow) {
  // The gate receives a null fetcher when offline. `workflow` is held by reference and must
  // outlive the awaitable.
  co_await verify_workflow_signature(workflow, signer_keys_, pubkeys_.get());
}

}  // namespace tarq::workflow::runtime
