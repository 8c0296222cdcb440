#include "net/http_server.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <thread>

#include "base/error.hpp"
#include "support/host_platform.hpp"
#include "support/http_probe.hpp"

namespace tarq::net {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

// A real server on a free loopback port, run by two threads like the agent's runtime.
class RunningServer {
 public:
  explicit RunningServer(HttpHandler handler, HttpServerLimits limits = {}) {
    auto listener = bind_listener(io_.get_executor(), {asio::ip::address_v4::loopback(), 0}, 128);
    port_ = listener.local_endpoint().port();
    asio::co_spawn(io_, serve_http(std::move(listener), std::move(handler), limits),
                   asio::detached);
    for (auto& thread : threads_)
      thread = std::thread([this] { io_.run(); });
  }
  ~RunningServer() {
    io_.stop();
    for (auto& thread : threads_)
      thread.join();
  }
  std::uint16_t port() const { return port_; }

 private:
  asio::io_context io_{2};
  std::uint16_t port_ = 0;
  std::thread threads_[2];
};

// Answers with what it was asked, or throws when asked to.
asio::awaitable<HttpResponse> echo(HttpRequest request) {
  if (request.target == "/throw")
    throw Error("handler failed").with_context("outer");
  const auto* probe = request.header("x-PROBE");
  HttpResponse response = HttpResponse::text(200, request.method + " " + request.target + " " +
                                                      (probe ? *probe : "-") + " " + request.body);
  response.head_only = request.method == "HEAD";
  co_return response;
}

TEST(HttpServer, PassesRequestsThroughAndAnswersHeadWithoutBody) {
  RunningServer server(echo);
  const auto get = test::http_exchange(
      server.port(),
      test::http_request("PATCH", "/a?b=1", server.port(), "X-Probe: yes\r\n", "hi"));
  EXPECT_EQ(get.status, 200);
  EXPECT_EQ(get.body, "PATCH /a?b=1 yes hi");
  EXPECT_EQ(get.headers.at("content-type"), "text/plain; charset=utf-8");

  const auto head =
      test::http_exchange(server.port(), test::http_request("HEAD", "/x", server.port()), true);
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.headers.at("content-length"), "10");  // "HEAD /x - "
  EXPECT_EQ(head.body, "");

  const auto failed =
      test::http_exchange(server.port(), test::http_request("GET", "/throw", server.port()));
  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(failed.body, "outer: handler failed");
}

TEST(HttpServer, ServesSeveralRequestsOnOneConnection) {
  RunningServer server(echo);
  const std::string keep_alive = "GET /one HTTP/1.1\r\nHost: h\r\n\r\n";
  const auto response = test::http_exchange(
      server.port(), keep_alive + "GET /two HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body, "GET /one - ");  // the first of the two answers
}

TEST(HttpServer, RefusesOversizedAndMalformedRequests) {
  RunningServer server(echo, {.body_bytes = 1024, .header_bytes = 512});
  const auto big_body = test::http_exchange(
      server.port(), test::http_request("POST", "/", server.port(), "", std::string(1025, 'x')));
  EXPECT_EQ(big_body.status, 413);
  EXPECT_EQ(big_body.body, "Failed to buffer the request body: length limit exceeded");

  const auto fits = test::http_exchange(
      server.port(), test::http_request("POST", "/", server.port(), "", std::string(1024, 'x')));
  EXPECT_EQ(fits.status, 200);

  const auto big_header = test::http_exchange(
      server.port(),
      test::http_request("GET", "/", server.port(), "X-Big: " + std::string(600, 'y') + "\r\n"));
  EXPECT_EQ(big_header.status, 431);

  const auto garbage = test::http_exchange(server.port(), "NOT HTTP AT ALL\r\n\r\n");
  EXPECT_EQ(garbage.status, 400);
}

TEST(HttpServer, ClosesConnectionsThatStallPastTheIdleTime) {
  RunningServer server(echo, {.idle = std::chrono::seconds(1)});
  const auto stalled = test::http_exchange(server.port(), "GET / HTTP/1.1\r\nHost: h\r\n");
  EXPECT_EQ(stalled.status, 0);
}

TEST(HttpServer, BindingABusyPortFailsWithTheAddress) {
  asio::io_context io;
  const tcp::endpoint endpoint{asio::ip::address_v4::loopback(), 0};
  auto first = bind_listener(io.get_executor(), endpoint, 128);
  const auto port = first.local_endpoint().port();
  try {
    bind_listener(io.get_executor(), {asio::ip::address_v4::loopback(), port}, 128);
    FAIL() << "bound a busy port";
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()), "bind 127.0.0.1:" + std::to_string(port) + ": " +
                                         test::system_text(test::SystemFailure::kAddressInUse));
  }
}

}  // namespace
}  // namespace tarq::net
