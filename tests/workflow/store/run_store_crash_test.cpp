/*
 * Checks that a run reported as finished survives a hard kill of the process. The parent test
 * starts this same binary again with a filter for the child test and passes the store's folder in
 * an environment variable. The child runs workflows without end and prints each run id after the
 * run returns. The parent kills it, reopens the store and looks up every printed id.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "support/child_process.hpp"
#include "support/host_platform.hpp"
#include "support/temp_dir.hpp"
#include "workflow/engine/engine.hpp"
#include "workflow/runtime/workflow_runtime.hpp"
#include "workflow/store/run_store.hpp"

namespace tarq::workflow::store {
namespace {

using runtime::WorkflowRuntime;

// Doubles as the switch for the child test: when it is unset, as in a normal test run, the child
// test skips itself.
constexpr const char* kChildDirVariable = "TARQ_RUN_STORE_CRASH_DIR";
constexpr int kConcurrentRuns = 16;
constexpr int kReturnedBeforeKill = 200;

class NoopStep : public steps::Step {
 public:
  boost::asio::awaitable<steps::StepResult> run(steps::RunContext&) override {
    co_return nlohmann::json::object();
  }
};

// Atomic because the coroutines are resumed on two threads.
std::atomic<int> returned_runs{0};

// The shared_ptr is taken by value, so each coroutine frame keeps the runtime alive.
boost::asio::awaitable<void> run_forever(std::shared_ptr<WorkflowRuntime> runtime) {
  while (true) {
    const auto response = co_await runtime->run_workflow_by_id("crash", {});
    // Printed only once the run has returned to its caller.
    std::printf("returned %s\n", response.run_id.c_str());
    // Each increment yields a distinct value, so exactly one coroutine prints the marker. Every
    // coroutine prints its id before it counts, so at least 200 id lines precede the marker in the
    // stream.
    if (++returned_runs == kReturnedBeforeKill)
      std::printf("enough runs returned\n");
    // Output to a pipe is usually buffered in full, and a kill would lose whatever had not been
    // flushed.
    std::fflush(stdout);
  }
}

// The child half: runs one workflow many times at once until it is killed.
TEST(RunStoreCrash, ChildRunsWorkflowsUntilKilled) {
  const char* dir = std::getenv(kChildDirVariable);
  if (!dir)
    GTEST_SKIP() << "runs only as the child of KilledWhileRunningKeepsEveryReturnedRun";
  steps::StepRegistry registry;
  registry.register_kind("noop", [](const nlohmann::json&) -> std::unique_ptr<steps::Step> {
    return std::make_unique<NoopStep>();
  });
  auto runtime = std::make_shared<WorkflowRuntime>(
      std::move(registry), open_run_store(std::filesystem::path(dir) / kRunStoreFileName), nullptr,
      nullptr, engine::system_run_sources());
  WorkflowConfig workflow;
  workflow.id = "crash";
  workflow.steps.resize(3);
  for (auto& step : workflow.steps)
    step.type = "noop";
  runtime->install({workflow});

  boost::asio::io_context io(2);
  for (int i = 0; i < kConcurrentRuns; ++i)
    boost::asio::co_spawn(io, run_forever(runtime), boost::asio::detached);
  // Two threads serve the same io_context, so runs really overlap. The coroutines loop forever,
  // which keeps both run() calls busy until the kill.
  std::thread helper([&io] { io.run(); });
  io.run();
  helper.join();
}

TEST(RunStoreCrash, KilledWhileRunningKeepsEveryReturnedRun) {
  test::TempDir dir;
  test::ChildProcess child(
      {test::test_binary(), "--gtest_filter=RunStoreCrash.ChildRunsWorkflowsUntilKilled"},
      {{kChildDirVariable, dir.path().string()}});
  // Killed with many runs still in flight.
  ASSERT_TRUE(child.wait_for_output("enough runs returned", std::chrono::seconds(120)))
      << child.out_so_far();
  child.send_signal(test::kSignalKill);
  const auto result = child.wait();
  // This status shows that the child died from the signal and did not end by itself.
  EXPECT_EQ(result.status, 128 + test::kSignalKill);
  // A run counts only when its whole line made it out.
  std::set<std::string> returned;
  std::istringstream lines(result.out);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.ends_with('\r'))  // a text-mode stream's line ending on Windows
      line.pop_back();
    // A full line is the 9 characters of the prefix plus a 32-character id. getline sets eof on a
    // last line without a newline, which is one the kill may have cut short.
    if (line.starts_with("returned ") && line.size() == 9 + 32 && !lines.eof())
      returned.insert(line.substr(9));
  }
  ASSERT_GE(returned.size(), static_cast<std::size_t>(kReturnedBeforeKill));

  auto store = open_run_store(dir / kRunStoreFileName);
  std::map<std::string, std::string> listed;
  // The limit must be above the number of stored runs, or the oldest would be cut from the list.
  for (const auto& view : store->list_runs(1'000'000))
    listed.emplace(view.run_id, view.status);
  for (const auto& id : returned) {
    ASSERT_TRUE(listed.contains(id)) << id;
    EXPECT_EQ(listed.at(id), "completed") << id;
  }
  // The store may hold more runs than were printed, such as those in flight at the kill, but not
  // fewer.
  EXPECT_GT(listed.size(), returned.size() - 1);
}

}  // namespace
}  // namespace tarq::workflow::store
