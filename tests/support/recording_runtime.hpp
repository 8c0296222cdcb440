#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "workflow/runtime/workflow_runtime.hpp"
#include "workflow/workflow_config.hpp"

namespace tarq::test {

// What the "record" steps of all runs saw, in the order they ran.
struct RunRecorder {
  struct Run {
    std::string workflow_id;
    std::map<std::string, nlohmann::json> vars;
  };

  std::size_t size() const;
  std::vector<Run> runs() const;

  mutable std::mutex mutex;
  std::vector<Run> recorded;
};

// A real workflow runtime (run store in `dir`) whose registry has the kinds of `registry`
// and "record", which notes the run's variables in `recorder`; `workflows` are installed.
std::shared_ptr<workflow::runtime::WorkflowRuntime> recording_runtime(
    const std::filesystem::path& dir, std::shared_ptr<RunRecorder> recorder,
    const std::vector<workflow::WorkflowConfig>& workflows,
    workflow::steps::StepRegistry registry = {});

// A workflow of one "record" step with `triggers`.
workflow::WorkflowConfig recording_workflow(std::string id,
                                            std::vector<workflow::Trigger> triggers = {});

}  // namespace tarq::test
