#include "net/websocket_client.hpp"

#include <gtest/gtest.h>

#include "base/error.hpp"
#include "support/run_async.hpp"
#include "support/test_certificates.hpp"
#include "support/test_websocket_server.hpp"

namespace tarq::net {
namespace {

namespace asio = boost::asio;

std::string ws_url(const test::TestWebSocketServer& server, const std::string& path,
                   bool tls = false) {
  return (tls ? "wss://127.0.0.1:" : "ws://127.0.0.1:") + std::to_string(server.port()) + path;
}

// The messages read until the connection ended; "closed" marks a normal end.
asio::awaitable<std::vector<std::string>> read_all(std::string url, WebSocketOptions options) {
  auto connection = co_await WebSocketConnection::open(url, std::move(options));
  co_await connection->write_text("ping me");
  std::vector<std::string> seen;
  while (auto message = co_await connection->read())
    seen.push_back(message->data);
  seen.push_back("closed");
  co_return seen;
}

std::string failure_of(std::string url, WebSocketOptions options = {}) {
  try {
    test::run_async(read_all(std::move(url), std::move(options)));
  } catch (...) {
    return error_text(std::current_exception());
  }
  return "(no failure)";
}

TEST(WebSocketClientTest, ExchangesTextUntilThePeerClosesOrDrops) {
  for (const bool close_frame : {true, false}) {
    SCOPED_TRACE(close_frame ? "close frame" : "dropped");
    auto session = [close_frame](test::WsPeer& peer) {
      if (!peer.accept())
        return;
      const auto got = peer.read_text();
      peer.send_text("echo: " + got.value_or(""));
      peer.send_text("");
      if (close_frame)
        peer.close();
    };
    test::TestWebSocketServer server(session);
    const auto seen = test::run_async(read_all(ws_url(server, "/a?b=1"), {}));
    EXPECT_EQ(seen, (std::vector<std::string>{"echo: ping me", "", "closed"}));
    EXPECT_EQ(server.upgrades().at(0).target, "/a?b=1");
  }
}

TEST(WebSocketClientTest, FailuresNameTheirStep) {
  const auto trusted = test::make_test_certificates("IP:127.0.0.1");
  const auto other_name = test::make_test_certificates("DNS:relay.example");
  auto decline = [](test::WsPeer& peer) { peer.decline(401); };
  auto accept = [](test::WsPeer& peer) {
    if (peer.accept())
      peer.read_text();
  };

  test::TestWebSocketServer declining(decline);
  EXPECT_EQ(
      failure_of(ws_url(declining, "/ws")),
      "WebSocket upgrade at " + ws_url(declining, "/ws") + ": server answered 401 Unauthorized");

  test::TestWebSocketServer untrusted(
      accept, test::ServerTls{trusted.server_certificate_pem, trusted.server_key_pem});
  EXPECT_EQ(failure_of(ws_url(untrusted, "/ws", true)),
            "TLS handshake with 127.0.0.1:" + std::to_string(untrusted.port()) +
                ": certificate verify failed (SSL routines)");

  test::TestWebSocketServer misnamed(
      accept, test::ServerTls{other_name.server_certificate_pem, other_name.server_key_pem});
  WebSocketOptions trusting;
  trusting.extra_ca_pem = {other_name.ca_pem};
  EXPECT_NE(failure_of(ws_url(misnamed, "/ws", true), trusting).find("certificate verify failed"),
            std::string::npos);

  test::TestWebSocketServer silent([](test::WsPeer& peer) { peer.ignore(); });
  WebSocketOptions impatient;
  impatient.handshake_timeout = std::chrono::milliseconds(200);
  EXPECT_EQ(
      failure_of(ws_url(silent, "/ws"), impatient),
      "WebSocket upgrade at " + ws_url(silent, "/ws") + ": The socket was closed due to a timeout");

  EXPECT_EQ(failure_of("http://127.0.0.1:1/ws"),
            "unsupported URL scheme `http` in `http://127.0.0.1:1/ws`");
  WebSocketOptions bad_header;
  bad_header.headers = {{"Authorization", "Bearer a\r\nX: y"}};
  EXPECT_NE(failure_of(ws_url(declining, "/ws"), bad_header), "(no failure)");
}

}  // namespace
}  // namespace tarq::net
