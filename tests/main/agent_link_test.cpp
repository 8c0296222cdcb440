// The real binary on a device that has never been linked, and on a linked one whose relay is
// down.
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>

#include "support/child_process.hpp"
#include "support/host_platform.hpp"
#include "support/http_probe.hpp"
#include "support/link_relay.hpp"
#include "support/own_data_folder_test.hpp"
#include "support/temp_dir.hpp"
#include "support/test_websocket_server.hpp"

namespace tarq::main {
namespace {

using test::agent_binary;
using test::ScriptedLinkRelay;

test::ChildProcess::Env link_env(const test::TempDir& home) {
  return {{"XDG_DATA_HOME", home.path().string()},
          {"NO_COLOR", "1"},
          {"TARQ_LOG", std::nullopt},
          {"TARQ_VAULT_BACKEND", std::nullopt},
          {"TARQ_DEVICE_NAME", "e2e-device"}};
}

void write_settings(const test::TempDir& home, const std::string& relay_url, std::uint16_t port) {
  test::write_text(home / "TARQ/agent.toml",
                   "relay_url = \"" + relay_url + "\"\nlocal_port = " + std::to_string(port) +
                       "\nwatch_folders = []\n[auto_save]\nenabled = false\n[monitor]\n"
                       "prometheus_enabled = false\n");
}

// Stops the agent with Ctrl+C and returns everything it wrote. The interrupt waits for the
// agent to listen for it: during the boot it would end the process at once.
test::ChildResult stop(test::ChildProcess& agent) {
  EXPECT_TRUE(agent.wait_for_output("agent running")) << agent.out_so_far();
  agent.send_signal(SIGINT);
  auto result = agent.wait();
  EXPECT_EQ(result.status, 0) << result.err;
  return result;
}

// Each test gives the agent a data folder of its own.
using AgentLink = test::OwnDataFolderTest;

TEST_F(AgentLink, AnUnlinkedAgentLinksThenBootsLinkedWithoutTheBanner) {
  test::TempDir home;
  const test::Approval approval;
  ScriptedLinkRelay relay(0, {ScriptedLinkRelay::pending(), ScriptedLinkRelay::approve(approval)});
  const auto port = test::free_local_port();
  write_settings(home, relay.url(), port);

  test::ChildProcess first({agent_binary(), "run"}, link_env(home));
  ASSERT_TRUE(first.wait_for_output("agent running")) << first.out_so_far();
  ASSERT_TRUE(first.wait_for_output("local api listening")) << first.out_so_far();
  const auto health = test::http_exchange(port, test::http_request("GET", "/health", port));
  EXPECT_NE(health.body.find(R"("agent_id":"agent-7")"), std::string::npos) << health.body;
  EXPECT_TRUE(std::filesystem::exists(home / "TARQ/vault.enc"));
  EXPECT_FALSE(std::filesystem::exists(home / "TARQ/link-code.txt"));
  const auto linked = stop(first).out;
  EXPECT_NE(linked.find("\xE2\x94\x82  TARQ device-link code: K7Q2XM       \xE2\x94\x82\n"),
            std::string::npos)
      << linked;
  EXPECT_NE(linked.find("INFO tarq_agent::main: device linked agent_id=agent-7"),
            std::string::npos);
  EXPECT_NE(relay.link_request().find(R"("deviceName":"e2e-device")"), std::string::npos);
  EXPECT_EQ(relay.polls(), 2);

  test::ChildProcess second({agent_binary(), "run"}, link_env(home));
  ASSERT_TRUE(second.wait_for_output("agent running")) << second.out_so_far();
  const auto booted = stop(second).out;
  EXPECT_EQ(booted.find("device-link code"), std::string::npos) << booted;
  EXPECT_EQ(booted.find("no stored identity"), std::string::npos) << booted;
  EXPECT_EQ(relay.polls(), 2);
}

TEST_F(AgentLink, ALinkThatFailsEndsTheRunAndLeavesNoCodeBehind) {
  test::TempDir home;
  ScriptedLinkRelay relay(0, {ScriptedLinkRelay::status("revoked")});
  write_settings(home, relay.url(), test::free_local_port());
  const auto result = test::run_child({agent_binary(), "run"}, link_env(home));
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "Error: device link revoked\n");
  EXPECT_EQ(result.out.find("agent running"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(home / "TARQ/link-code.txt"));
  EXPECT_FALSE(std::filesystem::exists(home / "TARQ/vault.enc"));
}

// Secrets stay out of the log, even at its most detailed: the token and the password of a
// relay URL that carries one.
TEST_F(AgentLink, ALinkedAgentWhoseRelayIsDownBootsFromTheCache) {
  test::TempDir home;
  test::store_linked_identity(home / "TARQ");
  test::write_text(home / "TARQ/workflows-cache/cached.json",
                   R"({"id":"cached","name":"Cached","steps":[{"id":1,"type":"notify"}]})");
  const auto down = test::free_local_port();
  write_settings(home, "http://relay-user:s3cret@127.0.0.1:" + std::to_string(down),
                 test::free_local_port());

  auto env = link_env(home);
  env["TARQ_LOG"] = "trace";
  test::ChildProcess agent({agent_binary(), "run"}, env);
  ASSERT_TRUE(agent.wait_for_output("agent running")) << agent.out_so_far();
  const auto out = stop(agent).out;
  EXPECT_NE(out.find("WARN tarq_agent::workflow::runtime: relay workflow fetch failed on boot "
                     "\xE2\x80\x94 falling back to cache"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("workflow catalogue loaded and triggers started loaded=1"), std::string::npos)
      << out;
  EXPECT_EQ(out.find("device-link code"), std::string::npos);
  EXPECT_NE(out.find("settings loaded relay_url=http://127.0.0.1:"), std::string::npos) << out;
  EXPECT_EQ(out.find("s3cret"), std::string::npos) << out;
  EXPECT_EQ(out.find("jwt-for-agent-7"), std::string::npos) << out;
}

// The stream starts only once every consumer listens: an event the relay pushes the moment
// the agent subscribes is not lost.
TEST_F(AgentLink, AnEventPushedAtSubscriptionReachesTheEventLogger) {
  std::atomic<bool> pushed = false;
  test::TestWebSocketServer relay([&](test::WsPeer& peer) {
    if (!peer.accept())
      return;  // a REST call: this relay has nothing for those
    peer.read_text();
    peer.send_text(R"({"type":"new_message","msgId":"m-boot","fileCount":0})");
    pushed = true;
    while (peer.read_text()) {
    }
  });
  test::TempDir home;
  test::store_linked_identity(home / "TARQ");
  write_settings(home, relay.relay_url(), test::free_local_port());

  test::ChildProcess agent({agent_binary(), "run"}, link_env(home));
  ASSERT_TRUE(agent.wait_for_output("ws event")) << agent.out_so_far();
  const auto out = stop(agent).out;
  EXPECT_TRUE(pushed);
  EXPECT_NE(out.find("m-boot"), std::string::npos) << out;
  const auto upgrades = relay.upgrades();
  ASSERT_FALSE(upgrades.empty());
  EXPECT_EQ(upgrades.front().headers.at("authorization"), "Bearer jwt-for-agent-7");
}

}  // namespace
}  // namespace tarq::main
