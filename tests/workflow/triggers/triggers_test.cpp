/*
 * Exercises the trigger manager with real timers and a real folder, and webhook firing through
 * direct calls. Most tests build a recording runtime, run an action between start_triggers and
 * shutdown by way of with_triggers, and then inspect the recorded runs or the returned counts. The
 * waits are generous because cron and file events arrive in real time. Webhooks need no manager:
 * fire_webhook works on the runtime alone.
 */
#include <gtest/gtest.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/error.hpp"
#include "support/recording_runtime.hpp"
#include "support/run_async.hpp"
#include "support/temp_dir.hpp"
#include "workflow/triggers/manager.hpp"
#include "workflow/triggers/webhook_in.hpp"

namespace tarq::workflow::triggers {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

class Triggers : public ::testing::Test {
 protected:
  std::shared_ptr<runtime::WorkflowRuntime> runtime_with(
      const std::vector<WorkflowConfig>& workflows) {
    return test::recording_runtime(dir_.path(), recorder_, workflows);
  }

  test::TempDir dir_;
  std::shared_ptr<test::RunRecorder> recorder_ = std::make_shared<test::RunRecorder>();
};

// Suspends the coroutine instead of blocking the thread, so triggers on the same executor keep
// running.
asio::awaitable<void> sleep_for(std::chrono::milliseconds time) {
  asio::steady_timer timer(co_await asio::this_coro::executor, time);
  co_await timer.async_wait(asio::use_awaitable);
}

// Starts the triggers, runs `act` (a coroutine) and shuts them down again.
template <class Act>
asio::awaitable<TriggerCounts> with_triggers(std::shared_ptr<runtime::WorkflowRuntime> runtime,
                                             std::vector<WorkflowConfig> workflows, Act act) {
  // The arguments are taken by value and so live in this coroutine's frame. That matters most for
  // `act`: when it is a coroutine lambda, its body reads the captures from the lambda object,
  // which must exist until co_await act() has finished.
  auto manager = co_await start_triggers(runtime, workflows);
  co_await act();
  co_await manager->shutdown();
  co_return manager->counts();
}

// Waits until `recorder` has `count` runs (or 10 s have passed), then 1 s more so that
// extra runs would show.
asio::awaitable<void> settle(std::shared_ptr<test::RunRecorder> recorder, std::size_t count) {
  // Reaching the time limit is no failure in itself; the caller has to check the number of runs
  // afterwards.
  for (int i = 0; i < 200 && recorder->size() < count; ++i)
    co_await sleep_for(50ms);
  co_await sleep_for(1000ms);
}

TEST_F(Triggers, CountsEveryKindAndStartsStartupTriggers) {
  // Both cron entries are due at midnight on 1 January, so in an ordinary test run they are
  // counted without firing, and the single recorded run can be put down to the startup trigger.
  const std::vector<WorkflowConfig> workflows = {
      test::recording_workflow("a", {ManualTrigger{}, WebhookInTrigger{}, CronTrigger{"0 0 1 1 *"},
                                     CronTrigger{"@yearly"}}),
      test::recording_workflow(
          "b", {StartupTrigger{0}, IncomingTrigger{}, FileWatchTrigger{dir_ / "in"}}),
  };
  auto runtime = runtime_with(workflows);
  // A lambda cannot capture a member by name, so the pointer is copied into a local first. The
  // copy also keeps the recorder alive inside the coroutine.
  const auto recorder = recorder_;
  auto act = [recorder]() { return settle(recorder, 1); };
  const auto counts = test::run_async(with_triggers(runtime, workflows, act));
  EXPECT_EQ(counts.cron_jobs, 2u);
  EXPECT_EQ(counts.file_watchers, 1u);
  EXPECT_EQ(counts.incoming, 1u);
  EXPECT_EQ(counts.startup, 1u);
  EXPECT_EQ(counts.webhook_in, 1u);
  EXPECT_EQ(counts.manual, 1u);
  // The startup trigger ran "b" once, with no variables.
  const auto runs = recorder_->runs();
  // A fatal check, because indexing an empty list below would be undefined behaviour.
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].workflow_id, "b");
  EXPECT_TRUE(runs[0].vars.empty());
  // The missing folder of the file-watch trigger was created.
  EXPECT_TRUE(std::filesystem::is_directory(dir_ / "in"));
}

TEST_F(Triggers, ABadCronExpressionStopsTheStartNamingItAsWritten) {
  const std::vector<WorkflowConfig> workflows = {
      test::recording_workflow("w", {CronTrigger{"0 9 * * 0"}})};
  auto runtime = runtime_with(workflows);
  try {
    // The error leaves start_triggers itself, before any manager is returned, so there is nothing
    // to shut down.
    test::run_async(start_triggers(runtime, workflows));
    FAIL() << "accepted day of week 0";
  } catch (const Error& e) {
    // The message quotes the five fields from the configuration, not the six-field form with the
    // added seconds that the parser works on.
    EXPECT_EQ(std::string(e.what()),
              "parse cron `0 9 * * 0`: invalid day of week field `0`: `0` is out of range 1-7");
  }
}

TEST_F(Triggers, CronFiresRunsEverySecond) {
  const std::vector<WorkflowConfig> workflows = {
      test::recording_workflow("tick", {CronTrigger{"* * * * * *"}})};
  auto runtime = runtime_with(workflows);
  const auto recorder = recorder_;
  auto act = [recorder]() { return settle(recorder, 2); };
  test::run_async(with_triggers(runtime, workflows, act));
  // A lower bound, since the extra second in settle normally lets at least one more firing
  // through.
  EXPECT_GE(recorder_->size(), 2u);
}

asio::awaitable<void> write_burst(std::filesystem::path folder) {
  // A subfolder, a file inside it and a file filtered out start nothing.
  std::filesystem::create_directory(folder / "sub");
  // This name matches *.csv but lies one level too deep; report.txt below lies at the right level
  // but does not match.
  test::write_text(folder / "sub/inner.csv", "x");
  test::write_text(folder / "report.txt", "x");
  // Three writes 100 ms apart must end in one run, so the gap has to stay shorter than the time
  // the trigger waits for a file to settle.
  for (int i = 0; i < 3; ++i) {
    test::write_text(folder / "report.csv", "version " + std::to_string(i));
    co_await sleep_for(100ms);
  }
}

TEST_F(Triggers, FileWatchRunsOncePerSettledMatchingFile) {
  // The parent folder is missing too, so the trigger has to create more than one level.
  const auto folder = dir_ / "missing/in";
  FileWatchTrigger trigger{folder, "*.csv", {FileEvent::kCreated, FileEvent::kModified}};
  const std::vector<WorkflowConfig> workflows = {test::recording_workflow("watch", {trigger})};
  auto runtime = runtime_with(workflows);
  const auto recorder = recorder_;
  auto act = [recorder, folder]() -> asio::awaitable<void> {
    // The task creates the folder and starts watching it right after the start.
    co_await sleep_for(300ms);
    // The folder must exist by now: create_directory makes a single level and throws when the
    // parent is missing.
    co_await write_burst(folder);
    co_await settle(recorder, 1);
  };
  test::run_async(with_triggers(runtime, workflows, act));
  const auto runs = recorder_->runs();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].vars.at("trigger.path"), (folder / "report.csv").string());
}

asio::awaitable<std::vector<std::string>> webhook_outcomes(
    std::shared_ptr<runtime::WorkflowRuntime> runtime) {
  std::vector<std::string> outcomes;
  // One workflow that declares the trigger, one that does not and one that is unknown. The last
  // two are refused with the same wording.
  for (const char* id : {"hook", "plain", "nowhere"}) {
    try {
      std::optional<nlohmann::json> payload = nlohmann::json::object({{"n", 1}});
      // The call and the await both sit inside the try block, so a refusal is caught whichever of
      // them throws it.
      auto fired = fire_webhook(*runtime, id, std::move(payload));
      const auto response = co_await std::move(fired);
      outcomes.push_back(std::string(engine::status_name(response.status)));
    } catch (const Error& e) {
      outcomes.push_back(e.what());
    }
  }
  // Without a payload the run gets no variables at all, rather than a trigger.payload holding
  // null.
  auto bare_fired = fire_webhook(*runtime, "hook", std::nullopt);
  const auto bare = co_await std::move(bare_fired);
  outcomes.push_back(std::string(engine::status_name(bare.status)));
  co_return outcomes;
}

TEST_F(Triggers, WebhookRunsOnlyWorkflowsThatDeclareItWithThePayload) {
  auto runtime = runtime_with({test::recording_workflow("hook", {WebhookInTrigger{}}),
                               test::recording_workflow("plain", {})});
  const auto outcomes = test::run_async(webhook_outcomes(runtime));
  EXPECT_EQ(outcomes,
            (std::vector<std::string>{
                "completed", "workflow `plain` does not declare a webhook_in trigger",
                "workflow `nowhere` does not declare a webhook_in trigger", "completed"}));
  // Two runs for four calls: the refused ones must not reach the recorder.
  const auto runs = recorder_->runs();
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].vars.at("trigger.payload"), (nlohmann::json{{"n", 1}}));
  EXPECT_TRUE(runs[1].vars.empty());
}

}  // namespace
}  // namespace tarq::workflow::triggers
