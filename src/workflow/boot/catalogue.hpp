#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "util/task_group.hpp"
#include "workflow/engine/run_sources.hpp"
#include "workflow/runtime/relay_workflow_source.hpp"
#include "workflow/runtime/workflow_runtime.hpp"
#include "workflow/steps/registry.hpp"
#include "workflow/triggers/manager.hpp"
#include "workflow/workflow_config.hpp"

namespace tarq::workflow::boot {

using runtime::DidPubkeyFetcher;
using runtime::RelayWorkflow;
using runtime::RelayWorkflowSource;
using runtime::WorkflowRuntime;

struct CatalogueInputs {
  std::filesystem::path data_dir;
  // The built-in kinds, plus the relay kinds when the agent is online.
  steps::StepRegistry registry;
  // Null when offline: then the cache stands in for the relay and nothing refreshes.
  std::shared_ptr<RelayWorkflowSource> relay;
  // The relay's signer keys for the signature gate; null when offline.
  std::shared_ptr<DidPubkeyFetcher> pubkeys;
  engine::RunSources sources = engine::system_run_sources();
  std::chrono::milliseconds refresh_period = std::chrono::seconds(60);
  // The relay's event channel for the incoming triggers; absent when offline.
  std::optional<triggers::EventChannel> events;
};

// What the boot sequence keeps of the workflow side. The trigger manager joins here.
struct Catalogue {
  std::shared_ptr<WorkflowRuntime> runtime;
  std::size_t loaded = 0;  // workflows installed at boot
  // Held by the boot sequence for the shutdown.
  std::shared_ptr<triggers::TriggerManager> triggers;
};

// Opens the run store, builds the runtime, loads the local "workflows" folder and the
// relay's workflows (or, failing that, the "workflows-cache" folder), installs them, starts
// the triggers and, with a relay, starts the refresh task in `owner`.
boost::asio::awaitable<Catalogue> start_catalogue(CatalogueInputs inputs, util::TaskGroup& owner);

// Local workflows first; a relay workflow whose id a local one has is dropped (logged).
std::vector<WorkflowConfig> merge_workflows(const std::vector<WorkflowConfig>& local,
                                            std::vector<WorkflowConfig> relay);

// The configs of the envelopes whose status is empty or "active".
std::vector<WorkflowConfig> active_workflows(std::vector<RelayWorkflow> envelopes);

}  // namespace tarq::workflow::boot
