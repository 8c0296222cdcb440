#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <fstream>

#include "base/error.hpp"
#include "net/file_body.hpp"
#include "net/http_client.hpp"
#include "net/websocket_client.hpp"
#include "support/run_async.hpp"
#include "support/temp_dir.hpp"
#include "support/test_certificates.hpp"
#include "support/test_http_server.hpp"
#include "support/test_proxy.hpp"
#include "support/test_websocket_server.hpp"

namespace tarq::net {
namespace {

namespace asio = boost::asio;

ProxySettings through(const std::string& proxy_url, std::vector<std::string> no_proxy = {}) {
  return ProxySettings::from_environment(
      {{"http_proxy", proxy_url}, {"https_proxy", proxy_url}, {"no_proxy", [&] {
                                                                 std::string joined;
                                                                 for (const auto& entry : no_proxy)
                                                                   joined += entry + ",";
                                                                 return joined;
                                                               }()}});
}

std::string connect_line(unsigned short port) {
  return "CONNECT 127.0.0.1:" + std::to_string(port) + " HTTP/1.1";
}

class ProxyTunnelTest : public ::testing::Test {
 protected:
  asio::io_context context_;
  test::TestCertificates certificates_ = test::make_test_certificates("IP:127.0.0.1");
  test::TestHttpServer server_{
      [](const test::ReceivedRequest& request) {
        return test::Reply{200, {}, request.method + " " + request.target};
      },
      test::ServerTls{certificates_.server_certificate_pem, certificates_.server_key_pem}};
  test::TestHttpServer plain_server_{[](const test::ReceivedRequest& request) {
    return test::Reply{200, {}, "plain " + request.target};
  }};

  // Runs `task` on the fixture's runtime, which outlives every client of a test (and with
  // them the pooled connections that belong to it).
  template <class T>
  T run(asio::awaitable<T> task) {
    context_.restart();
    auto future = asio::co_spawn(context_, std::move(task), asio::use_future);
    context_.run();
    return future.get();
  }

  Response get(const Client& client, const std::string& url) {
    Request request;
    request.url = url;
    return run(client.request(std::move(request)));
  }

  std::string failure_of(const Client& client, const std::string& url) {
    try {
      get(client, url);
    } catch (const std::exception& error) {
      return error.what();
    }
    return "(no failure)";
  }

  Client client_through(const std::string& proxy_url, std::vector<std::string> no_proxy = {}) {
    ClientOptions options;
    options.extra_ca_pem = {certificates_.ca_pem};
    options.proxies = through(proxy_url, std::move(no_proxy));
    return Client(options);
  }
};

// https goes through a tunnel with TLS to the server inside it (the proxy sees only the
// CONNECT line); plain http is tunnelled too. Kept-alive connections are reused inside
// their tunnel.
TEST_F(ProxyTunnelTest, RestCallsGoThroughTunnels) {
  test::TestConnectProxy proxy;
  const auto client = client_through(proxy.url());

  EXPECT_EQ(get(client, server_.url("/a")).body, "GET /a");
  EXPECT_EQ(get(client, server_.url("/b")).body, "GET /b");
  EXPECT_EQ(get(client, plain_server_.url("/c")).body, "plain /c");
  EXPECT_EQ(server_.connections_accepted(), 1);

  const auto requests = proxy.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].request_line, connect_line(server_.port()));
  EXPECT_EQ(requests[1].request_line, connect_line(plain_server_.port()));
  EXPECT_TRUE(requests[0].authorization.empty());
}

TEST_F(ProxyTunnelTest, AStreamedUploadGoesThroughTheTunnel) {
  test::TempDir dir;
  const std::string content(3 * 1024 * 1024 + 17, 'z');
  std::ofstream(dir / "upload.bin", std::ios::binary) << content;
  test::TestConnectProxy proxy;
  const auto client = client_through(proxy.url());

  auto upload = [&]() -> asio::awaitable<Response> {
    auto source = co_await FileSource::open(dir / "upload.bin");
    Request request;
    request.method = "PUT";
    request.url = server_.url("/upload");
    request.body_source = source.get();
    co_return co_await client.request(std::move(request));
  };
  EXPECT_EQ(run(upload()).status, 200);
  const auto received = server_.requests();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].body_size, content.size());
  EXPECT_EQ(received[0].body, content);
  EXPECT_EQ(proxy.requests().size(), 1u);
}

TEST_F(ProxyTunnelTest, NoProxyGoesDirect) {
  test::TestConnectProxy proxy;
  const auto by_address = client_through(proxy.url(), {"127.0.0.1"});
  EXPECT_EQ(get(by_address, server_.url("/a")).status, 200);
  const auto by_port = client_through(proxy.url(), {"127.0.0.1:" + std::to_string(server_.port())});
  EXPECT_EQ(get(by_port, server_.url("/a")).status, 200);
  EXPECT_TRUE(proxy.requests().empty());
}

TEST_F(ProxyTunnelTest, ARefusedTunnelNamesTheProxy) {
  test::TestConnectProxy proxy({.refuse = true});
  const auto client = client_through(proxy.url());
  EXPECT_EQ(failure_of(client, server_.url("/a")),
            "proxy " + proxy.url() + " refused the tunnel: 403 Forbidden");

  std::string gone_url;
  {
    test::TestConnectProxy gone;
    gone_url = gone.url();
  }
  const auto message = failure_of(client_through(gone_url), server_.url("/a"));
  EXPECT_EQ(message.rfind("connect to proxy " + gone_url + ": ", 0), 0u) << message;
}

// The password reaches the proxy and nothing else: not the server, not an error text.
TEST_F(ProxyTunnelTest, CredentialsGoToTheProxyOnly) {
  // base64("agent:s3cret!")
  test::TestConnectProxy proxy({.required_authorization = "Basic YWdlbnQ6czNjcmV0IQ=="});
  const auto port = proxy.url().substr(proxy.url().rfind(':') + 1);
  const auto right = client_through("http://agent:s3cret%21@127.0.0.1:" + port);
  EXPECT_EQ(get(right, server_.url("/a")).status, 200);
  EXPECT_EQ(server_.requests().at(0).headers.count("proxy-authorization"), 0u);

  const auto wrong = client_through("http://agent:wrong-pass@127.0.0.1:" + port);
  const auto message = failure_of(wrong, server_.url("/a"));
  EXPECT_EQ(message,
            "proxy " + proxy.url() + " refused the tunnel: 407 Proxy Authentication Required");
  EXPECT_EQ(message.find("wrong-pass"), std::string::npos);

  const auto requests = proxy.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].authorization, "Basic YWdlbnQ6czNjcmV0IQ==");
}

// A proxy URL that cannot be used is named without its user and password.
TEST_F(ProxyTunnelTest, UnusableProxyUrlsNameNoCredentials) {
  const std::pair<std::string, std::string> cases[] = {
      {"socks5://agent:s3cret@127.0.0.1:1080",
       "proxy socks5://127.0.0.1:1080 from http_proxy: only http proxies are supported"},
      {"http://agent:s3cret@[::1", "the proxy in http_proxy is not a valid URL"},
  };
  for (const auto& [url, expected] : cases) {
    const auto message = failure_of(client_through(url), plain_server_.url("/a"));
    EXPECT_NE(message.find(expected), std::string::npos) << message;
    EXPECT_EQ(message.find("s3cret"), std::string::npos) << message;
    EXPECT_EQ(message.find("agent"), std::string::npos) << message;
  }
}

// ws and wss connections open through the proxy; the upgrade happens inside the tunnel.
TEST_F(ProxyTunnelTest, WebSocketsGoThroughTunnels) {
  for (const bool tls : {false, true}) {
    SCOPED_TRACE(tls ? "wss" : "ws");
    auto session = [](test::WsPeer& peer) {
      if (!peer.accept())
        return;
      if (auto text = peer.read_text())
        peer.send_text("echo " + *text);
      peer.close();
    };
    std::optional<test::ServerTls> server_tls;
    if (tls)
      server_tls =
          test::ServerTls{certificates_.server_certificate_pem, certificates_.server_key_pem};
    test::TestWebSocketServer server(session, server_tls);
    test::TestConnectProxy proxy;
    WebSocketOptions options;
    options.extra_ca_pem = {certificates_.ca_pem};
    options.proxies = through(proxy.url());
    const auto url = (tls ? "wss" : "ws") + server.relay_url().substr(tls ? 5 : 4) + "/ws";

    auto exchange = [&]() -> asio::awaitable<std::optional<WebSocketMessage>> {
      auto connection = co_await WebSocketConnection::open(url, options);
      co_await connection->write_text("hello");
      co_return co_await connection->read();
    };
    const auto reply = test::run_async(exchange());
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->data, "echo hello");
    const auto requests = proxy.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].request_line, connect_line(server.port()));
  }
}

TEST_F(ProxyTunnelTest, ARefusedWebSocketTunnelNamesTheProxy) {
  test::TestWebSocketServer server([](test::WsPeer& peer) { peer.accept(); });
  test::TestConnectProxy proxy({.refuse = true});
  WebSocketOptions options;
  options.proxies = through(proxy.url());
  const auto url = "ws" + server.relay_url().substr(4) + "/ws";
  try {
    test::run_async(WebSocketConnection::open(url, options));
    ADD_FAILURE() << "the connection opened";
  } catch (const Error& error) {
    EXPECT_EQ(std::string(error.what()),
              "proxy " + proxy.url() + " refused the tunnel: 403 Forbidden");
  }
}

}  // namespace
}  // namespace tarq::net
