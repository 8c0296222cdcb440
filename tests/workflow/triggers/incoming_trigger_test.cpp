/*
 * Drives incoming-message triggers from end to end: events go into an EventChannel, the manager's
 * triggers turn matching messages into workflow runs, and the tests read the results from a run
 * recorder and from the captured log. The order is start_triggers, send, wait for the log line of
 * the last message, then shutdown. Without that wait, shutdown could come before the messages were
 * handled.
 */
#include <gtest/gtest.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <regex>
#include <set>

#include "support/log_capture.hpp"
#include "support/recording_runtime.hpp"
#include "support/run_async.hpp"
#include "support/temp_dir.hpp"
#include "workflow/triggers/manager.hpp"

namespace tarq::workflow::triggers {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// Counts matches, not lines. The two agree for patterns that match once per line, because `.` does
// not match a line break. The regex must be a named object, since the iterators keep a pointer to
// it.
std::size_t count_matches(const std::string& text, const std::string& pattern) {
  const std::regex re(pattern);
  return static_cast<std::size_t>(
      std::distance(std::sregex_iterator(text.begin(), text.end(), re), std::sregex_iterator()));
}

// Waits until the log shows `count` lines matching `pattern` (at most 20 s).
asio::awaitable<void> wait_for_lines(test::LogCapture& log, std::string pattern,
                                     std::size_t count) {
  // Running out of time is not reported here; the caller's own checks on the log or the runs must
  // fail instead. Waiting on a timer rather than sleeping leaves the executor free to run the
  // triggers meanwhile.
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (int i = 0; i < 400 && count_matches(log.text(), pattern) < count; ++i) {
    timer.expires_after(50ms);
    co_await timer.async_wait(asio::use_awaitable);
  }
}

class IncomingTriggerTest : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture for each test, so runs and log lines are not carried over. The
  // recorder is shared with the runtime, which lets the test read the runs after the triggers have
  // stopped.
  test::TempDir dir_;
  std::shared_ptr<test::RunRecorder> recorder_ = std::make_shared<test::RunRecorder>();
  test::LogCapture log_;
};

// The file name is derived from the message id ("m1" gives "m1.bin"), so a check can rebuild it
// from the recorded variables.
ws::NewMessage message(const std::string& msg_id, const std::string& sender_id,
                       std::uint32_t file_count = 1) {
  return {msg_id, sender_id, msg_id + ".bin", file_count};
}

// Each trigger handles its events in order, so once every trigger that should has fired for
// the last event, every event before it has been handled.
TEST_F(IncomingTriggerTest, RunsForMatchingSendersWithTheMessageAsVariables) {
  // Sender matching is exact and minds case: "from_a" takes m3 but neither m1 (agent-b) nor m2
  // (Agent-A). A trigger without a sender takes all three messages.
  const std::vector<WorkflowConfig> workflows = {
      test::recording_workflow("from_a", {workflow::IncomingTrigger{"agent-a"}}),
      test::recording_workflow("anyone", {workflow::IncomingTrigger{}}),
      test::recording_workflow("paused", {workflow::IncomingTrigger{}}),
  };
  auto runtime = test::recording_runtime(dir_.path(), recorder_, workflows);
  runtime->pause("paused");
  EventChannel events(256);
  // The coroutine reaches the test's locals through the lambda object, so `act` must be a named
  // variable that outlives the run. Calling a temporary lambda and running its coroutine later
  // would leave dangling references.
  auto act = [&]() -> asio::awaitable<TriggerCounts> {
    auto manager = co_await start_triggers(runtime, workflows, events);
    events.send(message("m1", "agent-b"));
    // An event that is not a message must start nothing; the exact counts below would show an
    // extra firing.
    events.send(ws::Command{"c1", "status", nullptr});
    events.send(message("m2", "Agent-A"));
    events.send(message("m3", "agent-a", 3));
    // Three lines for m3, one per workflow, including the paused one.
    co_await wait_for_lines(log_, "incoming trigger fired .*msg_id=m3", 3);
    co_await manager->shutdown();
    co_return manager->counts();
  };
  const auto counts = test::run_async(act());
  // This counts installed triggers, not firings, of which there are seven here (1 + 3 + 3).
  EXPECT_EQ(counts.incoming, 3u);

  // Runs of different workflows may be recorded in any order, so order is ignored, while a
  // multiset still reveals a run that happened twice.
  std::multiset<std::string> seen;
  for (const auto& run : recorder_->runs()) {
    const auto& vars = run.vars;
    seen.insert(run.workflow_id + " " + vars.at("trigger.msg_id").get<std::string>() + " " +
                vars.at("trigger.sender_id").get<std::string>());
    EXPECT_EQ(vars.size(), 4u);
    EXPECT_EQ(vars.at("trigger.filename"), vars.at("trigger.msg_id").get<std::string>() + ".bin");
    // The JSON library treats signed and unsigned numbers of equal value as equal, so the stored
    // type needs its own check.
    EXPECT_TRUE(vars.at("trigger.file_count").is_number_unsigned());
    if (vars.at("trigger.msg_id") == "m3") {
      EXPECT_EQ(vars.at("trigger.file_count"), 3u);
    }
  }
  EXPECT_EQ(seen, (std::multiset<std::string>{"from_a m3 agent-a", "anyone m1 agent-b",
                                              "anyone m2 Agent-A", "anyone m3 agent-a"}));

  const auto text = log_.text();
  EXPECT_EQ(count_matches(text, "incoming trigger online workflow=from_a sender=agent-a"), 1u);
  // The paused workflow's trigger still fires; each run is answered "halted".
  EXPECT_EQ(count_matches(text,
                          "incoming trigger fired run_id=\\S+ workflow=paused msg_id=m\\d "
                          "sender_id=\\S+ status=halted"),
            3u)
      << text;
  EXPECT_EQ(count_matches(text,
                          "incoming trigger fired run_id=\\S+ workflow=anyone msg_id=m2 "
                          "sender_id=Agent-A status=completed"),
            1u)
      << text;
}

TEST_F(IncomingTriggerTest, ARunThatCannotStartIsLoggedAndTheTriggerCarriesOn) {
  // Installed for the trigger, then gone from the catalogue, as after a refresh.
  const std::vector<WorkflowConfig> workflows = {
      test::recording_workflow("gone", {workflow::IncomingTrigger{}})};
  auto runtime = test::recording_runtime(dir_.path(), recorder_, {});
  EventChannel events(256);
  auto act = [&]() -> asio::awaitable<void> {
    auto manager = co_await start_triggers(runtime, workflows, events);
    events.send(message("m1", "agent-a"));
    events.send(message("m2", "agent-a"));
    // Waiting for the failure of m2 proves that the trigger survived the failure of m1.
    co_await wait_for_lines(log_, "incoming trigger run failed .*msg_id=m2", 1);
    co_await manager->shutdown();
  };
  test::run_async(act());
  const auto text = log_.text();
  EXPECT_EQ(count_matches(text,
                          "WARN .*incoming trigger run failed workflow=gone msg_id=m\\d "
                          "error=\"unknown workflow `gone`\""),
            2u)
      << text;
}

TEST_F(IncomingTriggerTest, WithoutTheEventChannelTheTriggerIsOnlyCounted) {
  const std::vector<WorkflowConfig> workflows = {
      test::recording_workflow("w", {workflow::IncomingTrigger{}})};
  auto runtime = test::recording_runtime(dir_.path(), recorder_, workflows);
  auto act = [&]() -> asio::awaitable<TriggerCounts> {
    // No channel is passed, so the trigger has nothing to listen to. It still appears in the
    // counts but never logs that it is online.
    auto manager = co_await start_triggers(runtime, workflows);
    co_await manager->shutdown();
    co_return manager->counts();
  };
  EXPECT_EQ(test::run_async(act()).incoming, 1u);
  EXPECT_EQ(log_.text().find("incoming trigger online"), std::string::npos);
}

}  // namespace
}  // namespace tarq::workflow::triggers
