#pragma once

#include <boost/asio/awaitable.hpp>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "workflow/engine/engine.hpp"
#include "workflow/runtime/did_pubkey_fetcher.hpp"
#include "workflow/runtime/relay_workflow_source.hpp"
#include "workflow/runtime/signer_key_cache.hpp"
#include "workflow/runtime/workflow_summary.hpp"
#include "workflow/workflow_config.hpp"

namespace tarq::workflow::runtime {

// The one shared object through which every workflow run starts: the step registry, the
// run store, the catalogue of workflows, the signer key cache, the relay (when online)
// and the paused set. Shared by reference count among all tasks.
//
// The catalogue and the paused set each have their own lock, held only to copy in or out
// and never across a suspension point, so plain reader-writer mutexes serve.
class WorkflowRuntime {
 public:
  // `relay` and `pubkeys` are the relay client's two faces, both null when offline.
  WorkflowRuntime(steps::StepRegistry registry, std::shared_ptr<store::RunStore> store,
                  std::shared_ptr<RelayWorkflowSource> relay,
                  std::shared_ptr<DidPubkeyFetcher> pubkeys, engine::RunSources sources);
  WorkflowRuntime(const WorkflowRuntime&) = delete;
  WorkflowRuntime& operator=(const WorkflowRuntime&) = delete;

  store::RunStore& store() const { return engine_.store(); }
  // Runs documents that are not in the catalogue too (tests and benchmarks).
  const engine::Engine& engine() const { return engine_; }
  // Null when the agent is offline.
  const std::shared_ptr<RelayWorkflowSource>& relay() const { return relay_; }

  // Replaces the whole catalogue; a later workflow with an id already seen wins.
  void install(const std::vector<WorkflowConfig>& workflows);
  std::optional<WorkflowConfig> get_workflow(std::string_view id) const;
  // One row per workflow, in no particular order.
  std::vector<WorkflowSummary> list_summaries() const;

  // Runs a copy of the catalogue's workflow `id`. Throws "unknown workflow `<id>`", the
  // signature gate's refusals and run-store failures; step failures are in the response.
  boost::asio::awaitable<engine::RunResponse> run_workflow_by_id(
      std::string id, std::map<std::string, nlohmann::json> vars);

  // True when `id` was not paused before. Any text can be paused.
  bool pause(std::string id);
  // True when `id` was paused.
  bool resume(std::string_view id);
  bool is_paused(std::string_view id) const;
  // In no particular order.
  std::vector<std::string> paused_ids() const;

  // The signature gate for one run: refuses an unsigned workflow that needs a signature
  // and any signature that does not verify.
  boost::asio::awaitable<void> verify_signature(const WorkflowConfig& workflow);

 private:
  const std::shared_ptr<RelayWorkflowSource> relay_;
  const std::shared_ptr<DidPubkeyFetcher> pubkeys_;
  SignerKeyCache signer_keys_;
  // Declared after what its checks use; they call back into this object.
  const engine::Engine engine_;

  mutable std::shared_mutex catalogue_mutex_;
  std::map<std::string, WorkflowConfig, std::less<>> catalogue_;

  mutable std::shared_mutex paused_mutex_;
  std::set<std::string, std::less<>> paused_;
};

}  // namespace tarq::workflow::runtime
