#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <csignal>

#include "support/child_process.hpp"
#include "support/host_platform.hpp"
#include "support/link_relay.hpp"
#include "support/own_data_folder_test.hpp"
#include "support/temp_dir.hpp"

namespace tarq::main {
namespace {

using test::agent_binary;

test::ChildProcess::Env agent_env(const test::TempDir& home, const char* no_color = "1") {
  return {
      {"XDG_DATA_HOME", home.path().string()}, {"NO_COLOR", no_color}, {"TARQ_LOG", std::nullopt}};
}

// Each test gives the agent a data folder of its own, and most stop it with an interrupt.
using AgentRun = test::OwnDataFolderTest;

TEST_F(AgentRun, InterruptShutsDownInOrderWithStatusZero) {
  for (const int signal : {SIGINT, SIGTERM}) {
    test::TempDir home;
    test::store_linked_identity(home / "TARQ");
    test::ChildProcess agent({agent_binary(), "run"}, agent_env(home));
    ASSERT_TRUE(agent.wait_for_output("agent running")) << agent.out_so_far();
    agent.send_signal(signal);
    const auto result = agent.wait();
    EXPECT_EQ(result.status, 0) << result.err;
    const auto booting = result.out.find("INFO tarq_agent::main: tarq-agent booting version=0.1.0");
    const auto stopping =
        result.out.find("shutdown signal received \xE2\x80\x94 stopping triggers");
    EXPECT_NE(booting, std::string::npos) << result.out;
    EXPECT_NE(stopping, std::string::npos) << result.out;
    EXPECT_LT(booting, stopping);
    EXPECT_EQ(result.out.find('\x1b'), std::string::npos);
    // Booting writes nothing when there is no settings file.
    EXPECT_FALSE(std::filesystem::exists(home / "TARQ/agent.toml"));
  }
}

std::string settings_with_port(std::uint16_t port) {
  return "relay_url = \"https://relay.tarq.example\"\nlocal_port = " + std::to_string(port) +
         "\nwatch_folders = []\n[auto_save]\nenabled = false\n[monitor]\n"
         "prometheus_enabled = false\n";
}

// Runs started every second wait at an approval gate, so an interrupt always finds some in
// flight; they are abandoned without a failure of their own making.
TEST_F(AgentRun, InterruptWithRunsInFlightStopsEverythingCleanly) {
  test::TempDir home;
  test::store_linked_identity(home / "TARQ");
  test::write_text(home / "TARQ/agent.toml", settings_with_port(0));
  test::write_text(home / "TARQ/workflows/tick.json",
                   R"({"id":"tick","name":"Tick","triggers":[{"type":"cron","cron":"* * * * * *"}],
                       "steps":[{"id":1,"type":"collect","params":{"from_dir":")" +
                       home.path().string() + R"("}},
                                {"id":2,"type":"approval_gate","params":{"prompt":"wait",
                                 "poll_ms":50,"approval_dir":")" +
                       (home / "approvals").string() + R"("}}]})");
  for (int round = 0; round < 3; ++round) {
    test::ChildProcess agent({agent_binary(), "run"}, agent_env(home));
    // A run may reach the gate while the agent still boots, before it listens for interrupts.
    ASSERT_TRUE(agent.wait_for_output("approval gate awaiting decision")) << agent.out_so_far();
    ASSERT_TRUE(agent.wait_for_output("agent running")) << agent.out_so_far();
    agent.send_signal(SIGINT);
    const auto result = agent.wait();
    EXPECT_EQ(result.status, 0) << result.err;
    const auto stopping = result.out.find("shutdown signal received");
    const auto triggers = result.out.find("trigger manager shutting down");
    EXPECT_NE(stopping, std::string::npos) << result.out;
    EXPECT_LT(stopping, triggers) << result.out;
    EXPECT_EQ(result.out.find("step attempt failed"), std::string::npos) << result.out;
    EXPECT_EQ(result.out.find("ERROR"), std::string::npos) << result.out;
  }
}

// A local API that cannot bind ends alone, with an ERROR event that names it; the agent
// carries on and still stops in order.
TEST_F(AgentRun, LocalApiBindFailureIsLoggedAndTheAgentCarriesOn) {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor taken(io, {boost::asio::ip::address_v4::loopback(), 0});
  const auto port = taken.local_endpoint().port();
  test::TempDir home;
  test::store_linked_identity(home / "TARQ");
  test::write_text(home / "TARQ/agent.toml", settings_with_port(port));
  test::ChildProcess agent({agent_binary(), "run"}, agent_env(home));
  ASSERT_TRUE(agent.wait_for_output("agent running")) << agent.out_so_far();
  ASSERT_TRUE(agent.wait_for_output("task=\"local api\"")) << agent.out_so_far();
  agent.send_signal(SIGINT);
  const auto result = agent.wait();
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_NE(result.out.find("ERROR tarq_agent::util: task ended with an error group=agent "
                            "task=\"local api\" error=\"bind 127.0.0.1:" +
                            std::to_string(port) + ": Address already in use\""),
            std::string::npos)
      << result.out;
  EXPECT_NE(result.out.find("trigger manager shutting down"), std::string::npos) << result.out;
}

TEST_F(AgentRun, ColourWhenNoColorIsEmptyAndDebugOnlyWhenAsked) {
  test::TempDir home;
  test::store_linked_identity(home / "TARQ");
  auto env = agent_env(home, "");
  env["TARQ_LOG"] = "debug";
  test::ChildProcess agent({agent_binary()}, env);
  ASSERT_TRUE(agent.wait_for_output("agent running"));
  agent.send_signal(SIGINT);
  const auto result = agent.wait();
  EXPECT_NE(result.out.find('\x1b'), std::string::npos);
  EXPECT_NE(result.out.find("settings loaded"), std::string::npos);

  test::ChildProcess quiet({agent_binary(), "--service"}, agent_env(home));
  ASSERT_TRUE(quiet.wait_for_output("agent running"));
  quiet.send_signal(SIGINT);
  EXPECT_EQ(quiet.wait().out.find("settings loaded"), std::string::npos);
}

TEST_F(AgentRun, BadSettingsEndTheRunWithStatusOne) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"relay_url = [[[", "TOML parse error"},
      {"relay_url = \"https://r\"\nlocal_port = 1\nwatch_folders = []\n[auto_save]\nenabled = "
       "false\n",
       "missing field `monitor`"},
      {"relay_url = \"https://r\"\nlocal_port = 70000\nwatch_folders = []\n[auto_save]\n"
       "enabled = false\n[monitor]\nprometheus_enabled = false\n",
       "invalid value: integer `70000`"},
  };
  for (const auto& [toml, expected] : cases) {
    test::TempDir home;
    test::write_text(home / "TARQ/agent.toml", toml);
    const auto result = test::run_child({agent_binary()}, agent_env(home));
    EXPECT_EQ(result.status, 1);
    EXPECT_TRUE(result.err.starts_with("Error: ")) << result.err;
    EXPECT_NE(result.err.find(expected), std::string::npos) << result.err;
    EXPECT_EQ(result.out.find("agent running"), std::string::npos);
  }
}

}  // namespace
}  // namespace tarq::main
