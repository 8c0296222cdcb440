/*
 * Checks that the relay's state outlives it, once with the in-process fixture and once with the
 * real binary. The fixture test creates agents, a message, a workflow and an unapproved link,
 * restarts, and reads each of them back with the old tokens and codes. The process test runs the
 * binary twice on one state folder and stops it with a signal each time. A last test checks that a
 * bad command line ends with status 2 and an error message.
 */
#include <gtest/gtest.h>

#include <signal.h>

#include "crypto/p384.hpp"
#include "dev_relay/relay_fixture.hpp"
#include "support/child_process.hpp"
#include "support/host_platform.hpp"
#include "util/base64.hpp"

namespace tarq::test {
namespace {

class DevRelayState : public DevRelayTest {};

TEST_F(DevRelayState, ARestartedRelayKeepsAgentsTokensMessagesAndPendingLinks) {
  auto options = default_options();
  // Approval is manual so that the third link is still pending when the relay restarts.
  options.auto_approve = false;
  start(options);
  const auto sender = link("sender");
  const auto receiver = link("receiver");
  const auto msg_id = json_of(upload(sender, sender.agent_id, receiver.agent_id, "kept.pqc",
                                     std::string(300, 'k')))["msgId"]
                          .get<std::string>();
  EXPECT_EQ(
      admin("POST", "/admin/workflows",
            nlohmann::json{
                {"agentId", receiver.agent_id},
                {"workflowId", "w1"},
                {"config", {{"id", "w1"}, {"name", "W1"}, {"steps", nlohmann::json::array()}}}})
          .status,
      200u);
  // This device only requests a link. It has no token and is not yet an agent when the relay goes
  // down.
  const auto ephemeral = crypto::p384::generate();
  const auto pending = json_of(call(
      "POST", "/device/link/request", {},
      nlohmann::json{
          {"deviceName", "late"},
          {"platform", "linux"},
          {"ephemeralPubB64", util::base64_encode(crypto::p384::public_point(ephemeral.get()))},
          {"attestationPubB64", util::base64_encode(std::string(32, 'a'))}}));

  restart();

  const auto downloaded =
      call("GET", "/download/" + receiver.agent_id + "/" + msg_id + "/kept.pqc", receiver.token);
  EXPECT_EQ(downloaded.status, 200u);
  EXPECT_EQ(downloaded.body, std::string(300, 'k'));
  EXPECT_EQ(json_of(call("GET", "/workflows", receiver.token)).size(), 1u);
  EXPECT_EQ(json_of(call("GET", "/agents/" + sender.agent_id, receiver.token))["did"], sender.did);
  // Just the two linked agents are listed here, since the pending device has not been approved
  // yet. The count has to be taken before the approval below.
  EXPECT_EQ(json_of(admin("GET", "/admin/agents")).size(), 2u);
  // A code issued before the restart is approved once after it.
  EXPECT_EQ(admin("POST", "/admin/links/approve", nlohmann::json{{"code", pending["code"]}}).status,
            200u);
  EXPECT_EQ(admin("POST", "/admin/links/approve", nlohmann::json{{"code", pending["code"]}}).status,
            409u);
  // The handle from before the restart is still good as well, so a device that was polling need
  // not start over.
  EXPECT_EQ(
      json_of(call("GET", "/device/link/poll/" + pending["handle"].get<std::string>()))["status"],
      "approved");
}

TEST(DevRelayProcess, ServesFromItsPortFileAndKeepsStateAcrossARestart) {
  if (!interrupts_reach_children())
    GTEST_SKIP() << kNoInterrupts;
  TempDir folder;
  const auto port_file = folder / "port";
  // Port 0 lets the system pick a free port, and the port file is how the test learns which one it
  // got.
  const std::vector<std::string> argv = {
      TARQ_DEV_RELAY_BINARY, "--state",     (folder / "state").string(), "--listen",
      "127.0.0.1:0",         "--port-file", port_file.string(),          "--auto-approve",
      "--admin-token",       kAdminToken};
  // Both values are kept outside the loop, because the second run uses what the first one was
  // given.
  std::string token;
  std::string agent_id;
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    ChildProcess relay(argv);
    // The port file is read only after this line has appeared, so the relay must have written the
    // file by then.
    ASSERT_TRUE(relay.wait_for_output("dev relay listening on")) << relay.out_so_far();
    // stoi reads the leading number and ignores what follows it, such as a line break. The URL is
    // rebuilt in each run because the port may differ.
    const auto url = "http://127.0.0.1:" + std::to_string(std::stoi(read_text(port_file)));
    EXPECT_NE(relay.out_so_far().find(url), std::string::npos) << relay.out_so_far();
    // Linking happens in the first run alone, so the 200 in the second can only come from an agent
    // and token kept in the state folder.
    if (run == 0) {
      const auto agent = link_device(url, "process-box", false);
      token = agent.token;
      agent_id = agent.agent_id;
    }
    EXPECT_EQ(exchange(relay_request(url, "GET", "/agents/" + agent_id, token)).status, 200u);
    // A termination signal has to lead to an orderly exit with status 0. Waiting here also means
    // the next run does not share the state folder with this one.
    relay.send_signal(SIGTERM);
    const auto ended = relay.wait();
    EXPECT_EQ(ended.status, 0) << ended.err;
  }
}

TEST(DevRelayProcess, RefusesAnUnusableCommandLine) {
  // In turn: no state folder, a listen address without a port, and an unknown option.
  for (const auto& args :
       std::vector<std::vector<std::string>>{{"--listen", "127.0.0.1:0"},
                                             {"--state", "/tmp/x", "--listen", "localhost"},
                                             {"--state", "/tmp/x", "--bogus"}}) {
    std::vector<std::string> argv = {TARQ_DEV_RELAY_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    const auto result = run_child(argv);
    EXPECT_EQ(result.status, 2) << result.err;
    EXPECT_NE(result.err.find("Error: "), std::string::npos) << result.err;
  }
}

}  // namespace
}  // namespace tarq::test
