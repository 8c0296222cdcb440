// 64 concurrent runs of the same workflow: every run recorded as completed, no errors.
#include <unistd.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/error.hpp"
#include "util/blocking.hpp"
#include "workflow/engine/engine.hpp"
#include "workflow/runtime/workflow_runtime.hpp"

namespace {

using namespace tarq::workflow;
using Clock = std::chrono::steady_clock;

// Also sets the store query limit and the pass condition: the process exits with 0 only if exactly
// 64 runs are recorded and no error was counted.
constexpr int kRuns = 64;

// Completes with an empty JSON object without suspending, so the time measured is that of the
// runtime, the engine and the store, not of the steps.
class NoopStep : public steps::Step {
 public:
  boost::asio::awaitable<steps::StepResult> run(steps::RunContext&) override {
    co_return nlohmann::json::object();
  }
};

}  // namespace

int main() {
  const auto dir = std::filesystem::temp_directory_path() /
                   ("tarq-bench-concurrent-" + std::to_string(::getpid()));
  steps::StepRegistry registry;
  registry.register_kind("noop", [](const nlohmann::json&) -> std::unique_ptr<steps::Step> {
    return std::make_unique<NoopStep>();
  });
  runtime::WorkflowRuntime runtime(std::move(registry),
                                   store::open_run_store(dir / store::kRunStoreFileName), nullptr,
                                   nullptr, engine::system_run_sources());
  WorkflowConfig workflow;
  workflow.id = "concurrent";
  for (std::uint32_t i = 0; i < 10; ++i)
    workflow.steps.push_back(StepConfig{i, "noop", {}, nlohmann::json::object()});
  runtime.install({workflow});

  // hardware_concurrency() may return 0 when the count is unknown; the lower bound of 2 still lets
  // completion handlers run at the same time.
  const unsigned threads = std::max(2u, std::thread::hardware_concurrency());
  boost::asio::io_context io(static_cast<int>(threads));
  std::mutex mutex;
  std::set<std::string> returned;
  std::atomic<int> errors{0};
  const auto start = Clock::now();
  for (int i = 0; i < kRuns; ++i) {
    // All runs are queued before any thread calls io.run(), which would otherwise return at once
    // for lack of work. The handler refers to locals of main, which stay alive because every
    // worker is joined before main goes on.
    boost::asio::co_spawn(io, runtime.run_workflow_by_id("concurrent", {}),
                          [&](std::exception_ptr error, engine::RunResponse response) {
                            // When the run threw, the response is only a default value, so the
                            // error is tested first. A run that ended in another status without
                            // throwing is counted but prints nothing.
                            if (error || response.status != engine::RunStatus::completed) {
                              ++errors;
                              if (error)
                                std::fprintf(stderr, "run failed: %s\n",
                                             tarq::error_text(error).c_str());
                              return;
                            }
                            std::lock_guard lock(mutex);
                            // A set, so two runs given the same id would collapse into one entry
                            // and leave the recorded count below 64.
                            returned.insert(response.run_id);
                          });
  }
  std::vector<std::thread> workers;
  // Starts at 1 because the main thread is itself one of the threads: with 8, seven workers are
  // started and main runs the eighth loop.
  for (unsigned i = 1; i < threads; ++i)
    workers.emplace_back([&io] { io.run(); });
  io.run();
  for (auto& worker : workers)
    worker.join();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  tarq::util::shutdown_blocking_pool();

  int recorded = 0;
  // Asks for up to 128 records, twice the number expected, and counts only those that are both
  // completed in the store and known from a response.
  for (const auto& view : runtime.store().list_runs(kRuns * 2)) {
    if (view.status == "completed" && returned.contains(view.run_id))
      ++recorded;
  }
  std::filesystem::remove_all(dir);
  std::printf("%d concurrent runs of a 10-step workflow in %.1f ms\n", kRuns, seconds * 1e3);
  std::printf("  returned %zu, recorded completed %d, errors %d\n", returned.size(), recorded,
              errors.load());
  std::printf("  all recorded: %s\n", recorded == kRuns && errors == 0 ? "yes" : "NO");
  return recorded == kRuns && errors == 0 ? 0 : 1;
}
