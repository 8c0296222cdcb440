/*
 * Builds a workflow runtime in which each "record" step notes its workflow's id and variables. One
 * RunRecorder is shared by the caller, the step factory and the steps, and its mutex lets a test
 * read the list while runs are adding to it.
 */
#include "support/recording_runtime.hpp"

#include "workflow/engine/run_sources.hpp"
#include "workflow/store/run_store.hpp"

namespace tarq::test {
namespace {

class RecordStep : public workflow::steps::Step {
 public:
  explicit RecordStep(std::shared_ptr<RunRecorder> recorder) : recorder_(std::move(recorder)) {}

  boost::asio::awaitable<workflow::steps::StepResult> run(
      workflow::steps::RunContext& context) override {
    // There is no co_await below, so the lock is never held across a suspension.
    std::lock_guard lock(recorder_->mutex);
    recorder_->recorded.push_back({context.workflow_id, context.vars});
    co_return nlohmann::json(true);
  }

 private:
  std::shared_ptr<RunRecorder> recorder_;
};

}  // namespace

std::size_t RunRecorder::size() const {
  std::lock_guard lock(mutex);
  return recorded.size();
}

// Returns a copy, so the caller can walk through it while more runs are recorded.
std::vector<RunRecorder::Run> RunRecorder::runs() const {
  std::lock_guard lock(mutex);
  return recorded;
}

std::shared_ptr<workflow::runtime::WorkflowRuntime> recording_runtime(
    const std::filesystem::path& dir, std::shared_ptr<RunRecorder> recorder,
    const std::vector<workflow::WorkflowConfig>& workflows,
    workflow::steps::StepRegistry registry) {
  // Has to come before the registry is moved into the runtime. The factory ignores the step's
  // configuration and gives each new step the same recorder.
  registry.register_kind("record", [recorder](const nlohmann::json&) {
    return std::make_unique<RecordStep>(recorder);
  });
  auto runtime = std::make_shared<workflow::runtime::WorkflowRuntime>(
      std::move(registry), workflow::store::open_run_store(dir / "runs.sqlite3"), nullptr, nullptr,
      workflow::engine::system_run_sources());
  runtime->install(workflows);
  return runtime;
}

workflow::WorkflowConfig recording_workflow(std::string id,
                                            std::vector<workflow::Trigger> triggers) {
  workflow::WorkflowConfig config;
  // The id is copied here and moved into the name on the next line; the other way round the id
  // would be left with a moved-from string.
  config.id = id;
  config.name = std::move(id);
  workflow::StepConfig step;
  step.id = 1;
  step.type = "record";
  config.steps.push_back(std::move(step));
  config.triggers = std::move(triggers);
  return config;
}

}  // namespace tarq::test
