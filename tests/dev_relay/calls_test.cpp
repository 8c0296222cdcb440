/*
 * Sends plain HTTP requests to the relay and checks status codes and JSON bodies, without the
 * agent's client in between. Tests get an agent from link(), speak for it through call() with its
 * token, and use admin() to set up data or look at what the relay kept. The refusals follow a
 * pattern: 401 for a token the relay does not know, 403 for an agent's token on an admin path, 404
 * for something that does not exist and 400 for a body of the wrong form.
 */
#include <gtest/gtest.h>

#include "dev_relay/relay_fixture.hpp"

namespace tarq::test {
namespace {

class DevRelayCalls : public DevRelayTest {
 protected:
  // The relay has to be running before link() or call() can reach it.
  void SetUp() override { start(default_options()); }
};

// No command cmd-1 or message msg-1 has been created and the bodies are empty objects, yet the
// answer is 401 and not 404 or 400: the token is judged before path and body.
TEST_F(DevRelayCalls, EveryAgentCallRefusesAMissingOrUnknownToken) {
  const auto agent = link();
  const struct {
    const char* method;
    std::string path;
  } calls[] = {
      {"GET", "/workflows"},
      {"GET", "/did/pubkey/" + agent.did},
      {"POST", "/commands/cmd-1/result"},
      {"GET", "/agents/" + agent.agent_id},
      {"POST", "/send"},
      {"GET", "/download/" + agent.agent_id + "/msg-1/a.pqc"},
      {"POST", "/telemetry/event"},
      {"POST", "/heartbeat"},
      {"POST", "/agents/resources"},
      {"POST", "/ai/query"},
  };
  for (const auto& refused : calls) {
    // No token, an invented one, and a real one with a letter added, which would get through if
    // only the beginning were compared.
    for (const auto& token : std::vector<std::string>{"", "tdr-forged", agent.token + "x"}) {
      SCOPED_TRACE(std::string(refused.method) + " " + refused.path + " token `" + token + "`");
      const auto response = call(refused.method, refused.path, token, nlohmann::json::object());
      EXPECT_EQ(response.status, 401u) << response.body;
    }
  }
  // The admin interface takes its own token only.
  auto as_agent = call("GET", "/admin/agents", agent.token);
  // 403 here where the calls above gave 401: this token belongs to a linked agent, it just does
  // not open the admin paths.
  EXPECT_EQ(as_agent.status, 403u);
}

TEST_F(DevRelayCalls, ReportsAreKeptForInspection) {
  const auto agent = link();
  const nlohmann::json heartbeat = {{"agentId", agent.agent_id}, {"version", "0.1.0"}};
  // The null for cpu_percent must come back as null, neither dropped nor turned into a number.
  const nlohmann::json resources = {{"os", "linux"},
                                    {"version", "0.1.0"},
                                    {"cpu_percent", nullptr},
                                    {"mem_mb", 10},
                                    {"disk_free_mb", 20}};
  const nlohmann::json telemetry = {
      {"event", "auto_save_failed"}, {"outcome", "failure"}, {"meta", {{"msg_id", "m"}}}};
  EXPECT_EQ(call("POST", "/heartbeat", agent.token, heartbeat).status, 200u);
  EXPECT_EQ(call("POST", "/agents/resources", agent.token, resources).status, 200u);
  EXPECT_EQ(call("POST", "/telemetry/event", agent.token, telemetry).status, 200u);
  // A heartbeat has to be an object. The refused one must leave nothing behind, which the count of
  // three below confirms.
  EXPECT_EQ(call("POST", "/heartbeat", agent.token, nlohmann::json::array()).status, 400u);

  const auto reports = json_of(admin("GET", "/admin/reports"));
  ASSERT_EQ(reports.size(), 3u);
  EXPECT_EQ(reports[0]["kind"], "heartbeat");
  EXPECT_EQ(reports[0]["body"], heartbeat);
  EXPECT_EQ(reports[1]["kind"], "resources");
  EXPECT_EQ(reports[1]["body"], resources);
  EXPECT_EQ(reports[2]["kind"], "telemetry");
  // The telemetry body names no agent, so the relay must have taken the id from the token.
  EXPECT_EQ(reports[2]["agentId"], agent.agent_id);
}

TEST_F(DevRelayCalls, WorkflowsAndSignerKeysAreServedPerAgent) {
  const auto owner = link("owner");
  const auto other = link("other");
  const nlohmann::json config = {
      {"id", "nightly"}, {"name", "Nightly"}, {"steps", nlohmann::json::array()}};
  EXPECT_EQ(admin("POST", "/admin/workflows",
                  nlohmann::json{{"agentId", owner.agent_id},
                                 {"workflowId", "nightly"},
                                 {"name", "Nightly"},
                                 {"config", config}})
                .status,
            200u);
  // The config is valid here, so the 404 can come only from the unknown agent.
  EXPECT_EQ(
      admin("POST", "/admin/workflows",
            nlohmann::json{{"agentId", "agent-none"}, {"workflowId", "w"}, {"config", config}})
          .status,
      404u);
  // Agents read the list strictly, so a document that is not a workflow is refused.
  EXPECT_EQ(admin("POST", "/admin/workflows",
                  nlohmann::json{{"agentId", owner.agent_id},
                                 {"workflowId", "broken"},
                                 {"config", {{"id", "broken"}, {"steps", 3}}}})
                .status,
            400u);
  // The list holds exactly the accepted document, so the refused "broken" one was not stored.
  EXPECT_EQ(json_of(call("GET", "/workflows", owner.token)),
            (nlohmann::json::array(
                {{{"workflowId", "nightly"}, {"name", "Nightly"}, {"config", config}}})));
  // An agent without workflows gets an empty list, not a 404 and not the owner's entry.
  EXPECT_EQ(json_of(call("GET", "/workflows", other.token)), nlohmann::json::array());
  // A relay with a trailing slash in its URL asks for "//workflows".
  EXPECT_EQ(json_of(call("GET", "//workflows", owner.token)).size(), 1u);

  // Asked before and after the key is registered, so the 200 that follows is due to the
  // registration.
  EXPECT_EQ(call("GET", "/did/pubkey/did:example:signer", owner.token).status, 404u);
  EXPECT_EQ(admin("POST", "/admin/did-keys",
                  nlohmann::json{{"did", "did:example:signer"}, {"signingPubKeyB64", "S2V5"}})
                .status,
            200u);
  // Asked with the other agent's token: unlike workflows, a signer's key is not bound to one
  // agent.
  EXPECT_EQ(json_of(call("GET", "/did/pubkey/did:example:signer", other.token)),
            (nlohmann::json{{"signingPubKeyB64", "S2V5"}}));
  EXPECT_EQ(call("GET", "/agents/agent-none", owner.token).status, 404u);
}

TEST_F(DevRelayCalls, AiQueryEchoesThePrompt) {
  const auto agent = link();
  const auto answer = json_of(call("POST", "/ai/query", agent.token,
                                   nlohmann::json{{"prompt", "hello"}, {"mode", "json"}}));
  EXPECT_EQ(answer["ok"], true);
  EXPECT_EQ(answer["text"], "echo: hello");
  EXPECT_EQ(answer["mode"], "json");
  // Only the presence of these keys is checked; their values are left open.
  for (const auto key : {"value", "model", "usage"})
    EXPECT_TRUE(answer.contains(key)) << key;
  // Without a prompt there is nothing to echo, and the request is refused.
  EXPECT_EQ(call("POST", "/ai/query", agent.token, nlohmann::json{{"system", "x"}}).status, 400u);
}

TEST_F(DevRelayCalls, FaultSwitchesAnswerAgentsButNotTheAdminInterface) {
  const auto agent = link();
  for (const unsigned status : {500u, 503u}) {
    // The second round replaces 500 with 503 directly, with no reset in between.
    EXPECT_EQ(admin("POST", "/admin/faults", nlohmann::json{{"status", status}}).status, 200u);
    EXPECT_EQ(call("GET", "/workflows", agent.token).status, status);
    // This call carries no token and still gets the forced status, so the fault applies to linking
    // devices as well.
    EXPECT_EQ(call("POST", "/device/link/request", {}, nlohmann::json::object()).status, status);
    // The admin paths must stay reachable during a fault, or the test could not switch it off
    // again.
    EXPECT_EQ(admin("GET", "/admin/agents").status, 200u);
  }
  // 200 would not be a fault, so it is not accepted as a forced status.
  EXPECT_EQ(admin("POST", "/admin/faults", nlohmann::json{{"status", 200}}).status, 400u);
  // Status 0 removes the forced 503, and the stall of 50 ms takes its place.
  EXPECT_EQ(admin("POST", "/admin/faults", nlohmann::json{{"status", 0}, {"stallMs", 50}}).status,
            200u);
  // Stalled calls are answered late, but answered.
  EXPECT_EQ(call("GET", "/workflows", agent.token).status, 200u);
}

}  // namespace
}  // namespace tarq::test
