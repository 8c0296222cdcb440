/*
 * Tests the relay's WebSocket stream: subscriptions, presence, message notices, commands and
 * forced disconnects. Two agents, alice_ and bob_, are linked before each test but not connected.
 * A test runs one coroutine that opens sessions, makes HTTP calls next to them and records frames
 * in the order they arrive; the checks follow once it has ended. subscribe() already reads the
 * relay's answer, so the next read on that connection gives the first real event, and a test that
 * skipped a frame would check the wrong one.
 */
#include <gtest/gtest.h>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "base/error.hpp"
#include "dev_relay/relay_fixture.hpp"
#include "net/http_client.hpp"
#include "net/websocket_client.hpp"
#include "support/run_async.hpp"

// The coroutines below bind every JSON value and request to a local before a co_await:
// g++ 12 cannot keep an initializer list's array alive across a suspension.
namespace tarq::test {
namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using Connection = std::unique_ptr<net::WebSocketConnection>;
using Json = nlohmann::json;

// {"type": type, "agentId": agent_id}
Json agent_frame(const char* type, const std::string& agent_id) {
  return {{"type", type}, {"agentId", agent_id}};
}

class DevRelayEventStream : public DevRelayTest {
 protected:
  void SetUp() override {
    start(default_options());
    alice_ = link("alice");
    bob_ = link("bob");
  }

  // The port is known only once the relay has started, so the address is built on demand.
  std::string ws_url() const { return "ws://127.0.0.1:" + std::to_string(relay_->port()) + "/ws"; }

  asio::awaitable<Connection> connect(const std::string& token) const {
    net::WebSocketOptions options;
    options.idle_timeout = std::chrono::seconds(20);
    // An empty token sends no Authorization header at all, which is a different case from sending
    // a wrong one.
    if (!token.empty())
      options.headers.emplace_back("Authorization", "Bearer " + token);
    co_return co_await net::WebSocketConnection::open(ws_url(), std::move(options));
  }

  // What connecting with `token` failed with; empty when it did not.
  asio::awaitable<std::string> refusal_of(const std::string& token) const {
    std::string failure;
    try {
      // If the connection does open, it is dropped at the end of this statement and the result
      // stays empty.
      co_await connect(token);
    } catch (const Error& error) {
      failure = error.what();
    }
    co_return failure;
  }

  // Connected and subscribed as `agent`, with the relay's answer to the subscription.
  asio::awaitable<std::pair<Connection, Json>> subscribe(const LinkedAgent& agent) const {
    // Returns only after the relay has answered, so whatever a test does next happens with the
    // subscription already settled.
    auto connection = co_await connect(agent.token);
    auto subscription = agent_frame("subscribe", agent.agent_id).dump();
    co_await connection->write_text(std::move(subscription));
    auto answer = co_await next_frame(*connection);
    co_return std::pair(std::move(connection), std::move(answer));
  }

  // Sends without waiting for the acknowledgement; the caller reads it with next_frame.
  static asio::awaitable<void> heartbeat(net::WebSocketConnection& connection,
                                         const LinkedAgent& agent) {
    auto frame = agent_frame("heartbeat", agent.agent_id).dump();
    co_await connection.write_text(std::move(frame));
  }

  // The next frame as JSON; null when the relay ended the connection.
  static asio::awaitable<Json> next_frame(net::WebSocketConnection& connection) {
    const auto message = co_await connection.read();
    // Parsing with exceptions off turns a frame that is not JSON into a discarded value, which is
    // distinct from the null given for a closed connection.
    co_return message ? Json::parse(message->data, nullptr, false) : Json();
  }

  // The request is taken by value and the client is a local, so both live in the coroutine's frame
  // until the response is in.
  static asio::awaitable<net::Response> http(net::Request request) {
    net::Client client;
    co_return co_await client.request(std::move(request));
  }

  LinkedAgent alice_;
  LinkedAgent bob_;
};

TEST_F(DevRelayEventStream, SubscribedSessionsGetHeartbeatAcks) {
  auto body = [&]() -> asio::awaitable<std::vector<Json>> {
    auto [alice, subscribed] = co_await subscribe(alice_);
    co_await heartbeat(*alice, alice_);
    auto ack = co_await next_frame(*alice);
    co_return std::vector<Json>{subscribed, ack};
  };
  EXPECT_EQ(run_async(body()), (std::vector<Json>{agent_frame("subscribed", alice_.agent_id),
                                                  Json{{"type", "heartbeat_ack"}}}));
}

TEST_F(DevRelayEventStream, UpgradeNeedsATokenAndSubscribeMustNameItsAgent) {
  auto body = [&]() -> asio::awaitable<std::vector<Json>> {
    std::vector<Json> seen;
    seen.push_back(co_await refusal_of(""));
    seen.push_back(co_await refusal_of("tdr-forged"));
    // Alice's token is good enough for the upgrade; it is the subscription under Bob's id that
    // must fail.
    auto posing = co_await connect(alice_.token);
    auto claim = agent_frame("subscribe", bob_.agent_id).dump();
    co_await posing->write_text(std::move(claim));
    seen.push_back(co_await next_frame(*posing));
    // The first read gives the error frame, the second finds the connection closed and yields
    // null. Together they show that the reason is sent before the session ends.
    seen.push_back(co_await next_frame(*posing));
    co_return seen;
  };
  const auto seen = run_async(body());
  for (int refused : {0, 1})
    EXPECT_NE(seen[refused].get<std::string>().find("401"), std::string::npos) << seen[refused];
  EXPECT_EQ(seen[2]["type"], "error");
  EXPECT_EQ(seen[3], Json()) << "the relay closes the session";
}

TEST_F(DevRelayEventStream, OtherAgentsHearOfPresence) {
  auto body = [&]() -> asio::awaitable<std::vector<Json>> {
    // Alice has to be subscribed before Bob appears, or she would miss his arrival.
    auto [alice, subscribed] = co_await subscribe(alice_);
    std::vector<Json> seen;
    {
      // Bob's connection lives only in this block. Leaving it destroys the connection, and that is
      // what makes the relay report him offline.
      auto bob = co_await subscribe(bob_);
      seen.push_back(co_await next_frame(*alice));
    }
    seen.push_back(co_await next_frame(*alice));
    co_return seen;
  };
  EXPECT_EQ(run_async(body()), (std::vector<Json>{agent_frame("agent_online", bob_.agent_id),
                                                  agent_frame("agent_offline", bob_.agent_id)}));
}

TEST_F(DevRelayEventStream, NewMessagesReachTheReceiverAtOnceOrWhenItSubscribes) {
  // Not a coroutine itself: it builds the request at once and returns the coroutine of http(),
  // which owns it, so nothing refers to `filename` after the move.
  auto send = [&](std::string filename) {
    return http(upload_request(url(), alice_.token, alice_.agent_id, bob_.agent_id,
                               std::move(filename), std::string(200, 'e')));
  };
  auto body = [&]() -> asio::awaitable<std::vector<Json>> {
    std::vector<Json> seen;
    // Bob is not connected yet, so the relay has to hold this notice until he subscribes two lines
    // further on.
    seen.push_back(json_of(co_await send("away.pqc")));
    auto [bob, subscribed] = co_await subscribe(bob_);
    seen.push_back(co_await next_frame(*bob));
    // Now Bob is listening, and the notice must reach him without a new subscription.
    seen.push_back(json_of(co_await send("here.pqc")));
    seen.push_back(co_await next_frame(*bob));
    co_return seen;
  };
  const auto seen = run_async(body());
  EXPECT_EQ(seen[1], (Json{{"type", "new_message"},
                           {"msgId", seen[0]["msgId"]},
                           {"senderId", alice_.agent_id},
                           {"filename", "away.pqc"},
                           {"fileCount", 1}}));
  // Each notice is matched to the id its own upload returned, so swapped or repeated notices fail.
  EXPECT_EQ(seen[3]["msgId"], seen[2]["msgId"]);
  EXPECT_EQ(seen[3]["filename"], "here.pqc");

  // Told once: the next subscription does not repeat them.
  auto again = [&]() -> asio::awaitable<Json> {
    auto [bob, subscribed] = co_await subscribe(bob_);
    // The heartbeat serves as a probe: silence cannot be tested directly, but a repeated notice
    // would arrive ahead of the acknowledgement and be read in its place.
    co_await heartbeat(*bob, bob_);
    co_return co_await next_frame(*bob);
  };
  EXPECT_EQ(run_async(again()), (Json{{"type", "heartbeat_ack"}}));
}

TEST_F(DevRelayEventStream, CommandsWaitForTheResultTheirAgentPosts) {
  const Json result = {{"ok", true}, {"output", {{"pong", true}}}, {"error", nullptr}};
  // The wait of 20 seconds is an upper limit; the admin request returns as soon as the result is
  // posted.
  const Json ping = {{"agentId", alice_.agent_id}, {"op", "ping"}, {"args", 42}, {"waitMs", 20000}};
  // Nobody posts a result for this one, so 50 ms keeps the expected timeout short.
  const Json unanswered = {{"agentId", alice_.agent_id}, {"op", "get_status"}, {"waitMs", 50}};
  const Json offline = {{"agentId", bob_.agent_id}, {"op", "ping"}};
  struct Seen {
    Json command;
    std::vector<unsigned> posts;  // by another agent, by the agent, by the agent again
    net::Response answered;
    net::Response unanswered;
    Json late_command;
    net::Response offline;
  };
  auto body = [&]() -> asio::awaitable<Seen> {
    Seen seen;
    auto [alice, subscribed] = co_await subscribe(alice_);
    // This request stays open until the command has its result, so it cannot finish on its own.
    auto admin_side = [&]() -> asio::awaitable<net::Response> {
      co_return co_await http(admin_request(url(), "POST", "/admin/commands", ping));
    };
    auto agent_side = [&]() -> asio::awaitable<void> {
      // The command id is made by the relay and known only from this frame; the path for the
      // result is built from it.
      seen.command = co_await next_frame(*alice);
      const auto path = "/commands/" + seen.command.value("cmdId", "") + "/result";
      // Bob is refused with 403 since the command is not his, Alice's result is taken with 200,
      // and her second gets 409 because the command is already answered. Bob goes first so that
      // his refusal cannot come from the command being finished.
      for (const auto* poster : {&bob_, &alice_, &alice_}) {
        const auto posted =
            co_await http(relay_request(url(), "POST", path, poster->token, result));
        seen.posts.push_back(posted.status);
      }
    };
    // Both sides must run at the same time. One after the other, the admin request would use up
    // its wait before agent_side could read the command. The void side adds nothing to the
    // combined result, so awaiting it gives the admin's response alone.
    auto both = admin_side() && agent_side();
    seen.answered = co_await std::move(both);
    seen.unanswered = co_await http(admin_request(url(), "POST", "/admin/commands", unanswered));
    // The 504 ends the admin's wait but does not take back the command: its frame had been sent
    // and is still there to be read.
    seen.late_command = co_await next_frame(*alice);
    seen.offline = co_await http(admin_request(url(), "POST", "/admin/commands", offline));
    co_return seen;
  };
  const auto seen = run_async(body());
  EXPECT_EQ(seen.command["type"], "command");
  EXPECT_EQ(seen.command["op"], "ping");
  EXPECT_EQ(seen.command["args"], 42);
  EXPECT_EQ(seen.posts, (std::vector<unsigned>{403, 200, 409}));
  ASSERT_EQ(seen.answered.status, 200u) << seen.answered.body;
  EXPECT_EQ(json_of(seen.answered)["result"], result);
  EXPECT_EQ(seen.unanswered.status, 504u);
  EXPECT_EQ(seen.late_command["op"], "get_status");
  // An agent without a session is refused at once with 409, instead of running into the 504 of an
  // unanswered command.
  EXPECT_EQ(seen.offline.status, 409u);
  const auto commands = json_of(admin("GET", "/admin/commands"));
  // ping and get_status are listed, so a command that timed out is still kept.
  ASSERT_EQ(commands.size(), 2u) << "the command to an offline agent is not kept";
}

TEST_F(DevRelayEventStream, RawFramesAndDroppedOrRefusedConnections) {
  const Json raw = {{"agentId", alice_.agent_id}, {"frame", "not json at all"}};
  const Json faults = {{"dropWebSockets", true}, {"refuseWebSockets", true}};
  struct Seen {
    Json pushed;
    std::string received;
    bool ended = false;
    std::string refusal;
  };
  auto body = [&]() -> asio::awaitable<Seen> {
    Seen seen;
    auto [alice, subscribed] = co_await subscribe(alice_);
    // Sent before the faults are switched on, because those end the session the frame needs. The
    // relay passes the text on as it is, and Alice holds the only session, hence a count of 1.
    seen.pushed = json_of(co_await http(admin_request(url(), "POST", "/admin/frames", raw)));
    // Read directly, as next_frame would try to parse the text and lose it.
    const auto message = co_await alice->read();
    seen.received = message ? message->data : "";
    co_await http(admin_request(url(), "POST", "/admin/faults", faults));
    // A dropped connection may show up as an orderly end, without a message, or as an error from
    // the read; either one counts as ended.
    try {
      const auto after = co_await alice->read();
      seen.ended = !after.has_value();
    } catch (const Error&) {
      seen.ended = true;
    }
    // The token is still valid, so this refusal comes from the fault: 503, not the 401 of an
    // unknown token.
    seen.refusal = co_await refusal_of(alice_.token);
    co_return seen;
  };
  const auto seen = run_async(body());
  EXPECT_EQ(seen.pushed["sessions"], 1);
  EXPECT_EQ(seen.received, "not json at all");
  EXPECT_TRUE(seen.ended);
  EXPECT_NE(seen.refusal.find("503"), std::string::npos) << seen.refusal;
}

}  // namespace
}  // namespace tarq::test
