#include <gtest/gtest.h>

#include <csignal>

#include "support/child_process.hpp"
#include "support/temp_dir.hpp"

namespace tarq::main {
namespace {

using test::agent_binary;

test::ChildProcess::Env agent_env(const test::TempDir& home, const char* no_color = "1") {
  return {
      {"XDG_DATA_HOME", home.path().string()}, {"NO_COLOR", no_color}, {"TARQ_LOG", std::nullopt}};
}

TEST(AgentRun, InterruptShutsDownInOrderWithStatusZero) {
  for (const int signal : {SIGINT, SIGTERM}) {
    test::TempDir home;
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

TEST(AgentRun, ColourWhenNoColorIsEmptyAndDebugOnlyWhenAsked) {
  test::TempDir home;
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

TEST(AgentRun, BadSettingsEndTheRunWithStatusOne) {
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
