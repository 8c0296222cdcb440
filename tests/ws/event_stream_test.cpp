#include "ws/event_stream.hpp"

#include <gtest/gtest.h>

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "base/error.hpp"
#include "metrics/agent_metrics.hpp"
#include "support/child_process.hpp"
#include "support/host_platform.hpp"
#include "support/log_capture.hpp"
#include "support/run_async.hpp"
#include "support/test_certificates.hpp"
#include "support/test_proxy.hpp"
#include "support/test_websocket_server.hpp"

namespace tarq::ws {
namespace {

namespace asio = boost::asio;
using std::chrono::seconds;

constexpr const char* kAgent = "agent-1";
constexpr const char* kSubscribe = R"({"type":"subscribe","agentId":"agent-1"})";
constexpr const char* kHeartbeat = R"({"type":"heartbeat","agentId":"agent-1"})";

TEST(EventStreamUrlTest, SwapsTheSchemeAndAppendsWs) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"http://relay.example:8080", "ws://relay.example:8080/ws"},
      {"https://relay.example", "wss://relay.example/ws"},
      {"https://relay.example/", "wss://relay.example//ws"},
      {"https://relay.example/base?x=1", "wss://relay.example/base?x=1/ws"},
      {"https://a.example/https://b", "wss://a.example/wss://b/ws"},
      {"HTTPS://relay.example", "HTTPS://relay.example/ws"},
  };
  for (const auto& [relay, expected] : cases)
    EXPECT_EQ(event_stream_url(relay), expected) << relay;
}

// The waits between connections, and the stop after the last one wanted: the stream ends
// as if cancelled there.
struct Waits {
  std::mutex mutex;
  std::vector<seconds> seen;
  std::size_t stop_after = 1;
  std::function<void(std::size_t)> on_wait;  // called with the number of the wait, from 1
};

asio::awaitable<void> record_wait(std::shared_ptr<Waits> waits, seconds delay) {
  std::size_t count = 0;
  {
    std::lock_guard lock(waits->mutex);
    waits->seen.push_back(delay);
    count = waits->seen.size();
  }
  if (waits->on_wait)
    waits->on_wait(count);
  if (count == waits->stop_after)
    throw boost::system::system_error(asio::error::operation_aborted);
  co_return;
}

// Runs the stream against `relay_url` until its `waits`-th wait between connections.
std::vector<seconds> run_until_wait(const std::string& relay_url, std::size_t waits,
                                    util::BroadcastSender<WsEvent> events,
                                    EventStreamOptions options = {},
                                    std::function<void(std::size_t)> on_wait = {}) {
  auto recorded = std::make_shared<Waits>();
  recorded->stop_after = waits;
  recorded->on_wait = std::move(on_wait);
  options.sleep = [recorded](seconds delay) { return record_wait(recorded, delay); };
  try {
    test::run_async(run_event_stream(relay_url, kAgent, std::move(events), std::move(options)));
    ADD_FAILURE() << "the stream ended by itself";
  } catch (...) {
    EXPECT_TRUE(is_cancellation(std::current_exception())) << error_text(std::current_exception());
  }
  return recorded->seen;
}

std::vector<WsEvent> drain(util::BroadcastReceiver<WsEvent>& receiver) {
  std::vector<WsEvent> events;
  while (auto received = receiver.try_receive()) {
    if (auto* event = std::get_if<WsEvent>(&*received))
      events.push_back(*event);
    else
      break;
  }
  return events;
}

// Plain and TLS: the upgrade carries the token, the subscribe frame comes first and the
// first heartbeat at once after it (the period is the real 30 s), and the relay's events
// reach the channel.
TEST(EventStreamTest, SubscribesThenSendsAHeartbeatAtOnce) {
  const auto certificates = test::make_test_certificates("IP:127.0.0.1");
  for (const bool tls : {false, true}) {
    SCOPED_TRACE(tls ? "wss" : "ws");
    std::mutex mutex;
    std::vector<std::string> frames;
    auto session = [&](test::WsPeer& peer) {
      if (!peer.accept())
        return;
      for (int i = 0; i < 2; ++i) {
        auto frame = peer.read_text();
        std::lock_guard lock(mutex);
        frames.push_back(frame.value_or("(none)"));
      }
      peer.send_text(R"({"type":"subscribed"})");
      peer.send_text(R"({"type":"new_message","msgId":"m1","fileCount":0})");
      peer.close();
    };
    std::optional<test::ServerTls> server_tls;
    if (tls)
      server_tls =
          test::ServerTls{certificates.server_certificate_pem, certificates.server_key_pem};
    test::TestWebSocketServer server(session, server_tls);
    util::BroadcastSender<WsEvent> events(256);
    auto receiver = events.subscribe();
    EventStreamOptions options;
    options.token = "tok-123";
    options.connection.extra_ca_pem = {certificates.ca_pem};

    const auto waits = run_until_wait(server.relay_url(), 1, events, options);

    EXPECT_EQ(waits, std::vector<seconds>{seconds(1)}) << "a normal close waits 1 s";
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0], kSubscribe);
    EXPECT_EQ(frames[1], kHeartbeat);
    const auto upgrades = server.upgrades();
    ASSERT_EQ(upgrades.size(), 1u);
    EXPECT_EQ(upgrades[0].target, "/ws");
    EXPECT_EQ(upgrades[0].headers.at("authorization"), "Bearer tok-123");
    EXPECT_EQ(drain(receiver), (std::vector<WsEvent>{Subscribed{}, NewMessage{"m1", "", "", 1}}));
  }
}

TEST(EventStreamTest, SendsHeartbeatsEveryPeriod) {
  std::vector<std::string> frames;
  auto session = [&](test::WsPeer& peer) {
    if (!peer.accept())
      return;
    for (int i = 0; i < 4; ++i)
      frames.push_back(peer.read_text().value_or("(none)"));
    peer.close();
  };
  test::TestWebSocketServer server(session);
  EventStreamOptions options;
  options.heartbeat_period = std::chrono::milliseconds(20);
  run_until_wait(server.relay_url(), 1, util::BroadcastSender<WsEvent>(4), options);
  EXPECT_EQ(frames, (std::vector<std::string>{kSubscribe, kHeartbeat, kHeartbeat, kHeartbeat}));
}

TEST(EventStreamTest, FrameThatIsNotAnEventIsLoggedAndTheConnectionStays) {
  test::LogCapture log;
  auto session = [](test::WsPeer& peer) {
    if (!peer.accept() || !peer.read_text())
      return;
    peer.send_text("hello, not json");
    peer.send_text(R"({"no":"type"})");
    peer.send_text(R"({"type":"agent_online","agentId":"a2"})");
    peer.send_text(std::string(1000, 'x'));
    peer.send_text(R"({"type":"relay_news","n":7})");
    peer.close();
  };
  test::TestWebSocketServer server(session);
  util::BroadcastSender<WsEvent> events(256);
  auto receiver = events.subscribe();

  run_until_wait(server.relay_url(), 1, events);

  EXPECT_EQ(server.connections_accepted(), 1);
  EXPECT_EQ(drain(receiver),
            (std::vector<WsEvent>{AgentOnline{"a2"}, Other{nlohmann::json{{"n", 7}}}}));
  const auto text = log.text();
  EXPECT_NE(text.find(R"(ws frame not JSON txt="hello, not json")"), std::string::npos) << text;
  EXPECT_NE(text.find(R"(ws frame not JSON txt="{\"no\":\"type\"}")"), std::string::npos) << text;
  // The long frame is cut in the log line.
  EXPECT_NE(text.find(std::string(256, 'x') + "… (1000 bytes)"), std::string::npos) << text;
  EXPECT_EQ(text.find(std::string(257, 'x')), std::string::npos);
  EXPECT_EQ(text.find("ws disconnected"), std::string::npos) << text;
}

// Three failed attempts in a row wait 1, 2 and 4 s; a normal close resets to 1 s; the
// next failure doubles again.
TEST(EventStreamTest, ReconnectsAfter1Then2Then4SecondsAndAgainAfter1AfterANormalClose) {
  test::LogCapture log;
  auto session = [](test::WsPeer& peer) {
    if (peer.index() == 3 && peer.accept() && peer.read_text())
      peer.close();
    // Every other connection is dropped before the upgrade.
  };
  test::TestWebSocketServer server(session);
  const auto waits = run_until_wait(server.relay_url(), 5, util::BroadcastSender<WsEvent>(4));
  EXPECT_EQ(waits,
            (std::vector<seconds>{seconds(1), seconds(2), seconds(4), seconds(1), seconds(2)}));
  const auto text = log.text();
  EXPECT_NE(text.find("ws connecting ws_url=" + server.relay_url().replace(0, 4, "ws") + "/ws"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("ws disconnected err=\"ws connect: WebSocket upgrade at "), std::string::npos)
      << text;
}

// A proxy that refuses the credentials is named in the logged failure; the user, the
// password and their encoded form appear nowhere in the log, the most detailed level included.
TEST(EventStreamTest, ProxyCredentialsAppearInNoLogLine) {
  test::LogCapture log;
  // base64("proxyuser:s3cret!") is "cHJveHl1c2VyOnMzY3JldCE="; the proxy wants another one.
  test::TestConnectProxy proxy({.required_authorization = "Basic b3RoZXI6b3RoZXI="});
  test::TestWebSocketServer server([](test::WsPeer&) {});
  const auto port = proxy.url().substr(proxy.url().rfind(':') + 1);
  EventStreamOptions options;
  options.connection.proxies = net::ProxySettings::from_environment(
      {{"http_proxy", "http://proxyuser:s3cret%21@127.0.0.1:" + port}});
  run_until_wait(server.relay_url(), 2, util::BroadcastSender<WsEvent>(4), options);

  ASSERT_EQ(proxy.requests().size(), 2u);
  EXPECT_EQ(proxy.requests()[0].authorization, "Basic cHJveHl1c2VyOnMzY3JldCE=");
  const auto text = log.text();
  EXPECT_NE(text.find("refused the tunnel: 407"), std::string::npos) << text;
  EXPECT_NE(text.find("proxy " + proxy.url()), std::string::npos) << text;
  for (const auto* secret : {"s3cret", "proxyuser", "cHJveHl1c2VyOnMzY3JldCE"})
    EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in:\n" << text;
}

// The gauge is 1 while a connection is subscribed and 0 after it ends; every attempt after
// the first counts as a reconnect.
TEST(EventStreamTest, ConnectionStateAndReconnectsAreCounted) {
  auto& metrics = metrics::agent_metrics();
  std::atomic<std::int64_t> connected_during_session = -1;
  auto session = [&](test::WsPeer& peer) {
    // The first connection is dropped before the upgrade; the second subscribes.
    if (peer.index() != 1 || !peer.accept())
      return;
    peer.read_text();  // subscribe
    peer.read_text();  // heartbeat: the gauge was set before it went out
    connected_during_session = metrics.event_stream_connected.value();
    peer.close();
  };
  test::TestWebSocketServer server(session);
  const auto reconnects = metrics.event_stream_reconnects.value();
  run_until_wait(server.relay_url(), 3, util::BroadcastSender<WsEvent>(4));
  EXPECT_EQ(connected_during_session, 1);
  EXPECT_EQ(metrics.event_stream_connected.value(), 0);
  EXPECT_EQ(metrics.event_stream_reconnects.value() - reconnects, 2u);
}

TEST(EventStreamTest, ReconnectDelaysStopGrowingAt60Seconds) {
  // Nothing listens: every attempt fails at once.
  std::string relay_url;
  {
    test::TestWebSocketServer gone([](test::WsPeer&) {});
    relay_url = gone.relay_url();
  }
  const auto waits = run_until_wait(relay_url, 9, util::BroadcastSender<WsEvent>(4));
  EXPECT_EQ(waits,
            (std::vector<seconds>{seconds(1), seconds(2), seconds(4), seconds(8), seconds(16),
                                  seconds(32), seconds(60), seconds(60), seconds(60)}));
}

// A frame past the 1 MiB limit ends the connection with the size error. That connection had
// been subscribed for over a minute (by the injected clock), so the next wait is 1 s again
// although it ended with an error.
TEST(EventStreamTest, OversizedFrameEndsTheConnectionAndALongConnectionResetsTheDelay) {
  test::LogCapture log;
  auto session = [](test::WsPeer& peer) {
    if (peer.index() != 1 || !peer.accept() || !peer.read_text())
      return;
    peer.send_text(std::string(2 * 1024 * 1024, 'x'));
    // Until the client hangs up: a server that closed first, with the client's heartbeats
    // unread, would reset the connection before the client saw the frame.
    while (peer.read_text()) {
    }
  };
  test::TestWebSocketServer server(session);
  auto clock_reads = std::make_shared<std::atomic<int>>(0);
  EventStreamOptions options;
  options.now = [clock_reads] {
    return std::chrono::steady_clock::time_point() + std::chrono::seconds(61) * (*clock_reads)++;
  };
  const auto waits =
      run_until_wait(server.relay_url(), 3, util::BroadcastSender<WsEvent>(4), options);
  EXPECT_EQ(waits, (std::vector<seconds>{seconds(1), seconds(1), seconds(2)}));
  const auto text = log.text();
  EXPECT_NE(text.find("ws disconnected err=\"WebSocket message larger than the limit of 1048576 "
                      "bytes\""),
            std::string::npos)
      << text;
}

constexpr const char* kChildServerVariable = "TARQ_TEST_WS_CHILD_SERVER";

// Not a test of its own: the relay of the next test, run in a child process of the test
// binary so that it can be stopped (SIGSTOP). Skipped unless started that way.
TEST(EventStreamChildServer, ServeUntilKilled) {
  if (std::getenv(kChildServerVariable) == nullptr)
    GTEST_SKIP() << "runs only as the child of StoppedRelayProcess…";
  auto session = [](test::WsPeer& peer) {
    if (!peer.accept() || !peer.read_text())
      return;
    std::printf("subscribed %d\n", peer.index());
    std::fflush(stdout);
    if (peer.index() > 0) {
      peer.close();
      return;
    }
    while (peer.read_text()) {  // reading answers the client's pings
    }
  };
  test::TestWebSocketServer server(session);
  std::printf("port=%u\n", server.port());
  std::fflush(stdout);
  for (;;)
    std::this_thread::sleep_for(std::chrono::hours(1));
}

// The relay's process is stopped while connected: the TCP connection stays up but nothing
// answers. The unanswered keep-alive ping ends the connection; once the process resumes,
// the stream reconnects. (The idle limit is shortened from the minute the agent uses.)
TEST(EventStreamTest, StoppedRelayProcessIsNoticedAndTheStreamReconnectsAfterItResumes) {
  test::LogCapture log;
  test::ChildProcess relay({test::test_binary(), "--gtest_filter=EventStreamChildServer.*"},
                           {{kChildServerVariable, "1"}});
  ASSERT_TRUE(relay.wait_for_output("port=")) << relay.out_so_far();
  ASSERT_TRUE(relay.wait_for_output("\n", std::chrono::seconds(5)));
  const auto& out = relay.out_so_far();
  const auto port = std::stoi(out.substr(out.find("port=") + 5));

  std::thread stopper([&relay] {
    if (relay.wait_for_output("subscribed 0"))
      test::stop_process(relay.pid());
  });
  EventStreamOptions options;
  options.connection.idle_timeout = std::chrono::seconds(1);
  const long pid = relay.pid();
  auto resume_on_first_wait = [pid](std::size_t wait) {
    if (wait == 1)
      test::continue_process(pid);
  };
  const auto waits =
      run_until_wait("http://127.0.0.1:" + std::to_string(port), 2,
                     util::BroadcastSender<WsEvent>(4), options, resume_on_first_wait);
  stopper.join();

  EXPECT_TRUE(relay.wait_for_output("subscribed 1")) << relay.out_so_far();
  EXPECT_EQ(waits, (std::vector<seconds>{seconds(1), seconds(1)}));
  const auto text = log.text();
  EXPECT_NE(text.find("ws disconnected err=\"WebSocket read: The socket was closed due to a "
                      "timeout\""),
            std::string::npos)
      << text;
}

}  // namespace
}  // namespace tarq::ws
