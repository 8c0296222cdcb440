#include "commands/dispatcher.hpp"

#include <gtest/gtest.h>

#include <boost/asio/awaitable.hpp>
#include <filesystem>
#include <set>

#include "command_harness.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

namespace tarq::commands {
namespace {

namespace asio = boost::asio;
using nlohmann::json;

ws::Command run_slow(std::string cmd_id) {
  return {std::move(cmd_id), "run_workflow", {{"workflow_id", "slow"}}};
}

TEST(CommandDispatcherTest, SlowWorkflowRunsLeaveRoomForAPingSentAfterThem) {
  CommandHarness agent;
  agent.run_with([&agent](util::BroadcastSender<ws::WsEvent>& sender) -> asio::awaitable<void> {
    auto closed = co_await agent.gate->close();
    for (int i = 0; i < 30; ++i)
      sender.send(run_slow("run" + std::to_string(i)));
    auto runs_at_their_limit = [&agent] { return agent.gate->inside() == 24; };
    co_await wait_until(runs_at_their_limit);
    sender.send(ws::Command{"ping", "ping", "after the runs"});
    auto pinged = [&agent] { return !agent.posts_of("ping").empty(); };
    co_await wait_until(pinged);
    EXPECT_EQ(agent.result_count(), 1u) << "no run may end while the gate is closed";
    closed.release();
    sender.close();
  });

  EXPECT_EQ(agent.result_of("ping")["output"]["echo"], "after the runs");
  EXPECT_EQ(agent.gate->peak(), 24u) << "workflow runs have a budget of their own";
  for (int i = 0; i < 30; ++i) {
    const auto result = agent.result_of("run" + std::to_string(i));
    EXPECT_EQ(result["ok"], true) << result;
    EXPECT_EQ(result["output"]["status"], "completed") << result;
  }
}

TEST(CommandDispatcherTest, AtMost32CommandsRunAtOnceAndTheRestStartInArrivalOrder) {
  CommandHarness agent;
  test::LogCapture log;
  // A quick command that waits at the gate, noting its argument.
  agent.add_operation("wait", {[gate = agent.gate](json args) -> asio::awaitable<json> {
                        std::string who = args.get<std::string>();
                        co_await gate->pass(std::move(who));
                        co_return true;
                      }});
  agent.run_with([&](util::BroadcastSender<ws::WsEvent>& sender) -> asio::awaitable<void> {
    auto closed = co_await agent.gate->close();
    for (int i = 0; i < 40; ++i)
      sender.send(ws::Command{"c" + std::to_string(i), "wait", "w" + std::to_string(i)});
    auto all_arrived_and_32_inside = [&] {
      return count_of(log.text(), "command received") == 40 && agent.gate->inside() == 32;
    };
    co_await wait_until(all_arrived_and_32_inside);
    closed.release();
    sender.close();
  });

  EXPECT_EQ(agent.gate->peak(), 32u);
  const auto entered = agent.gate->entered();
  ASSERT_EQ(entered.size(), 40u);
  std::set<std::string> first(entered.begin(), entered.begin() + 32), expected;
  for (int i = 0; i < 32; ++i)
    expected.insert("w" + std::to_string(i));
  EXPECT_EQ(first, expected) << "the first 32 to arrive run first";
  for (int i = 0; i < 40; ++i)
    EXPECT_EQ(agent.result_of("c" + std::to_string(i))["ok"], true);
}

TEST(CommandDispatcherTest, CancellingTheDispatcherDropsWaitingCommandsAndWaitsForRunningOnes) {
  CommandHarness agent;
  agent.limits.workflow_runs = 1;
  const auto scenario =
      [&agent](util::BroadcastSender<ws::WsEvent>& sender) -> asio::awaitable<void> {
    auto closed = co_await agent.gate->close();
    sender.send(run_slow("running"));
    sender.send(run_slow("waiting"));
    auto running = [&agent] { return agent.gate->inside() == 1; };
    co_await wait_until(running);
    // The agent stops: the dispatcher beside this task is cancelled.
    throw std::runtime_error("stop");
  };
  EXPECT_THROW(agent.run_with(scenario), std::runtime_error);
  EXPECT_EQ(agent.gate->entered().size(), 1u) << "the waiting run never started";
  EXPECT_EQ(agent.gate->inside(), 0u) << "the running one ended before the dispatcher did";
  EXPECT_TRUE(agent.posts_of("waiting").empty());
}

TEST(CommandDispatcherTest, AFailedPersistLeavesTheSharedConfigChangedAndTheRestAsItWas) {
  CommandHarness agent;
  test::write_text(agent.dir / "not-a-folder", "x");
  agent.config_file = agent.dir / "not-a-folder" / "agent.toml";
  const json folders = json::array({{{"path", "/in"}, {"recipient_agent_id", "r1"}}});
  agent.run({ws::Command{"save", "set_auto_save", {{"enabled", true}, {"folder", "/inbox"}}}});
  agent.run({ws::Command{"watch", "set_watch_folders", {{"folders", folders}}}});

  for (const char* cmd_id : {"save", "watch"}) {
    const auto result = agent.result_of(cmd_id);
    EXPECT_EQ(result["ok"], false) << result;
    EXPECT_TRUE(result["error"].get<std::string>().starts_with("persist agent.toml: ")) << result;
    EXPECT_GT(result["error"].get<std::string>().size(),
              std::string("persist agent.toml: ").size());
  }
  EXPECT_EQ(agent.settings.config->value.auto_save, (settings::AutoSave{true, "/inbox"}));
  EXPECT_EQ(agent.settings.auto_save->value, agent.initial.auto_save)
      << "the listener's copy changes only after the file is written";
  EXPECT_EQ(agent.settings.config->value.watch_folders,
            (std::vector<settings::WatchFolder>{{"/in", "r1", "*"}}));
  EXPECT_TRUE(agent.replacements().empty()) << "the supervisor is not told";
}

TEST(CommandDispatcherTest, AConflictCountsAsDeliveredAndAFailedPostIsLoggedOnceNotRetried) {
  CommandHarness agent;
  test::LogCapture log;
  agent.answer_with("resolved", 409);
  agent.answer_with("broken", 500);
  agent.run({ws::Command{"resolved", "ping", 1}, ws::Command{"broken", "ping", 2},
             ws::Command{"fine", "ping", 3}});

  for (const char* cmd_id : {"resolved", "broken", "fine"})
    EXPECT_EQ(agent.posts_of(cmd_id).size(), 1u) << cmd_id;
  const auto text = log.text();
  EXPECT_EQ(count_of(text, "failed to post command result to relay"), 1u) << text;
  EXPECT_NE(text.find("failed to post command result to relay cmd_id=broken error="),
            std::string::npos)
      << text;
}

TEST(CommandDispatcherTest, ACommandIdSeenAmongTheLastOnesIsNotRunAgain) {
  CommandHarness agent;
  test::LogCapture log;
  agent.run({ws::Command{"x", "run_workflow", {{"workflow_id", "rec"}}},
             ws::Command{"x", "run_workflow", {{"workflow_id", "rec"}}},
             ws::Command{"y", "ping", nullptr}});
  EXPECT_EQ(agent.recorder->size(), 1u);
  EXPECT_EQ(agent.posts_of("x").size(), 1u);
  EXPECT_EQ(agent.posts_of("y").size(), 1u);
  EXPECT_NE(log.text().find("duplicate command ignored cmd_id=x op=run_workflow"),
            std::string::npos);

  // Past the remembered window an id counts as new.
  agent.limits.remembered_ids = 2;
  agent.run({ws::Command{"a", "ping", 1}, ws::Command{"b", "ping", 2}, ws::Command{"c", "ping", 3},
             ws::Command{"a", "ping", 4}, ws::Command{"c", "ping", 5}});
  EXPECT_EQ(agent.posts_of("a").size(), 2u);
  EXPECT_EQ(agent.posts_of("c").size(), 1u);
}

TEST(CommandDispatcherTest, LostEventsAreCountedOtherEventsIgnoredAndTheClosedChannelEndsIt) {
  CommandHarness agent;
  test::LogCapture log;
  std::vector<ws::WsEvent> events;
  for (int i = 0; i < 299; ++i)
    events.push_back(ws::Command{"p" + std::to_string(i), "ping", i});
  events.push_back(ws::NewMessage{"m1", "s1", "f.txt", 1});
  agent.run(events);

  const auto text = log.text();
  EXPECT_NE(text.find("command dispatcher lagged on WS broadcast missed=44"), std::string::npos)
      << text;
  EXPECT_NE(text.find("command dispatcher exiting \u2014 WS channel closed"), std::string::npos);
  EXPECT_EQ(agent.result_count(), 255u);
  EXPECT_TRUE(agent.posts_of("p43").empty());
  EXPECT_EQ(agent.result_of("p44")["output"]["echo"], 44);
  EXPECT_EQ(agent.result_of("p298")["output"]["echo"], 298);
}

}  // namespace
}  // namespace tarq::commands
