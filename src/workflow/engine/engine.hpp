#pragma once

#include <boost/asio/awaitable.hpp>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "workflow/engine/run_response.hpp"
#include "workflow/engine/run_sources.hpp"
#include "workflow/steps/registry.hpp"
#include "workflow/store/run_store.hpp"
#include "workflow/workflow_config.hpp"

namespace tarq::workflow::engine {

// Refuses a workflow whose signature the gate does not accept, by throwing.
using SignatureCheck = std::function<boost::asio::awaitable<void>(const WorkflowConfig&)>;
// True while runs of the workflow with this id are paused.
using PausedCheck = std::function<bool(std::string_view workflow_id)>;

// Executes workflow runs: the paused check, the signature gate, then each step with its
// retries, recording progress in the run store. Immutable after construction, so any
// number of runs may share it.
class Engine {
 public:
  Engine(steps::StepRegistry registry, std::shared_ptr<store::RunStore> store, RunSources sources,
         SignatureCheck check_signature, PausedCheck is_paused);

  // One run of `workflow` (the run's own copy) starting from `vars`. Throws only the
  // gate's refusals, run-store failures and the caller's cancellation; a failing step is
  // reported in the response.
  boost::asio::awaitable<RunResponse> run(WorkflowConfig workflow,
                                          std::map<std::string, nlohmann::json> vars) const;

  store::RunStore& store() const { return *store_; }

 private:
  const steps::StepRegistry registry_;
  const std::shared_ptr<store::RunStore> store_;
  const RunSources sources_;
  const SignatureCheck check_signature_;
  const PausedCheck is_paused_;
};

}  // namespace tarq::workflow::engine
