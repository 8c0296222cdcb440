/*
 * Serves HTTP/1.0 and 1.1 on accepted sockets. Each connection runs two coroutines side by side:
 * one reads a request, calls the handler and writes the reply in a loop, while the other closes
 * the socket if a read or write overruns its deadline. They share an IdleWatch, which the exchange
 * arms before each read and write and disarms afterwards. The connection ends when either
 * coroutine does.
 */
#include "net/http_server.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/string_body.hpp>

#include "base/error.hpp"
#include "net/accept_loop.hpp"
#include "util/log.hpp"
#include "util/task_group.hpp"

namespace tarq::net {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;
// Makes an operation return its error code in a tuple instead of throwing.
constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);

constexpr log::Logger kLog("tarq_agent::net::http_server");

HttpRequest to_request(http::request<http::string_body>&& message) {
  HttpRequest request;
  request.method = std::string(message.method_string());
  request.target = std::string(message.target());
  request.headers.reserve(8);
  for (const auto& field : message)
    request.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  request.body = std::move(message.body());
  return request;
}

// The response in wire form, written in one piece: cheaper than a serializer for the
// small bodies this server sends.
std::string to_wire(HttpResponse&& response, unsigned version, bool keep_alive) {
  std::string wire;
  wire.reserve(128 + response.body.size());
  wire += version == 10 ? "HTTP/1.0 " : "HTTP/1.1 ";
  wire += std::to_string(response.status);
  wire += ' ';
  wire += http::obsolete_reason(static_cast<http::status>(response.status));
  wire += "\r\n";
  for (const auto& [name, value] : response.headers) {
    wire += name;
    wire += ": ";
    wire += value;
    wire += "\r\n";
  }
  // States the full body length even when head_only leaves the body out: a 12-byte body gives
  // "content-length: 12" followed by no bytes.
  wire += "content-length: ";
  wire += std::to_string(response.body.size());
  wire += "\r\n";
  // HTTP/1.1 connections persist by default, so only closing needs saying; in HTTP/1.0 it is
  // staying open that must be announced.
  if (!keep_alive)
    wire += "connection: close\r\n";
  else if (version == 10)
    wire += "connection: keep-alive\r\n";
  wire += "\r\n";
  if (!response.head_only)
    wire += response.body;
  return wire;
}

// Status and text for a request that could not be read.
HttpResponse rejection(const beast::error_code& error) {
  if (error == http::error::body_limit)
    return HttpResponse::text(413, "Failed to buffer the request body: length limit exceeded");
  if (error == http::error::header_limit)
    return HttpResponse::text(431, "Request header fields too large");
  return HttpResponse::text(400, "Bad request: " + error.message());
}

// Errors after which there is nobody to answer, so the connection ends without a reply.
// operation_aborted belongs here because the idle watch closing the socket makes a pending read
// fail with it.
bool is_disconnect(const beast::error_code& error) {
  return error == http::error::end_of_stream || error == asio::error::bad_descriptor ||
         error == asio::error::connection_reset || error == asio::error::eof ||
         error == asio::error::operation_aborted || error == http::error::partial_message;
}

// Closes the connection when a read or write runs past its deadline. One timer per
// connection rather than one per operation: arming is a clock read, which keeps the cost
// of each keep-alive request low.
struct IdleWatch {
  explicit IdleWatch(tcp::socket& watched) : socket(watched), timer(watched.get_executor()) {}

  void arm(std::chrono::steady_clock::duration idle) {
    deadline = std::chrono::steady_clock::now() + idle;
  }
  void disarm() { deadline = std::chrono::steady_clock::time_point::max(); }

  tcp::socket& socket;
  asio::steady_timer timer;
  std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
};

// Closes the socket once the deadline passes; runs until the connection's exchange ends.
asio::awaitable<void> watch_idle(IdleWatch& watch, std::chrono::steady_clock::duration idle) {
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    if (watch.deadline <= now) {
      beast::error_code ignored;
      watch.socket.close(ignored);
      co_return;
    }
    // Arming does not wake the timer, so the sleep is capped at one idle period. A deadline set
    // during the sleep lies at least that far ahead and cannot be missed. With an idle limit of 30
    // s, a sleep begun at 0 and a read armed at 10, the watch wakes at 30, finds the deadline at
    // 40 and sleeps until then.
    watch.timer.expires_at(std::min(watch.deadline, now + idle));
    co_await watch.timer.async_wait(kNoThrow);
  }
}

asio::awaitable<bool> cancelled() {
  co_return (co_await asio::this_coro::cancellation_state).cancelled() !=
      asio::cancellation_type::none;
}

asio::awaitable<void> exchange_requests(tcp::socket& socket, IdleWatch& watch,
                                        const HttpHandler& handler, HttpServerLimits limits) {
  // Lives across requests, because a read may already have taken in the start of the next
  // pipelined request.
  beast::flat_buffer buffer;
  for (;;) {
    http::request_parser<http::string_body> parser;
    parser.body_limit(limits.body_bytes);
    parser.header_limit(static_cast<std::uint32_t>(limits.header_bytes));
    watch.arm(limits.idle);
    const auto [read_error, read_bytes] =
        co_await http::async_read(socket, buffer, parser, kNoThrow);
    // A run can take as long as its workflow: no deadline while the handler works.
    watch.disarm();
    // Stays false when the request could not be read: the rest of it may still be in the stream,
    // so the connection closes after the rejection.
    bool keep_alive = false;
    unsigned version = 11;
    HttpResponse response;
    if (read_error) {
      if (is_disconnect(read_error))
        co_return;
      response = rejection(read_error);
    } else {
      auto message = parser.release();
      // Read before the message is moved into the handler's request. A handler that throws
      // therefore still gets its 500 sent with the client's version and keep-alive choice.
      keep_alive = message.keep_alive();
      version = message.version();
      try {
        response = co_await handler(to_request(std::move(message)));
      } catch (...) {
        response = HttpResponse::text(500, error_text(std::current_exception()));
      }
      // A server shutting down answers nothing more.
      if (co_await cancelled())
        co_return;
    }
    const auto reply = to_wire(std::move(response), version, keep_alive);
    watch.arm(limits.idle);
    const auto [write_error, written] =
        co_await asio::async_write(socket, asio::buffer(reply), kNoThrow);
    watch.disarm();
    if (write_error || !keep_alive)
      co_return;
  }
}

asio::awaitable<void> serve_connection(tcp::socket socket,
                                       std::shared_ptr<const HttpHandler> handler,
                                       HttpServerLimits limits) {
  using namespace asio::experimental::awaitable_operators;
  // Both halves run on the connection's strand; whichever ends first cancels the other.
  IdleWatch watch(socket);
  co_await (exchange_requests(socket, watch, *handler, limits) || watch_idle(watch, limits.idle));
  beast::error_code ignored;
  // Tells the peer that no more data follows. The error is ignored because the watch may have
  // closed the socket already.
  socket.shutdown(tcp::socket::shutdown_send, ignored);
}

}  // namespace

asio::awaitable<void> serve_http(tcp::acceptor listener, HttpHandler handler,
                                 HttpServerLimits limits) {
  const auto shared = std::make_shared<const HttpHandler>(std::move(handler));
  // A plain lambda rather than a coroutine: the socket, handler pointer and limits are passed by
  // value into serve_connection's own frame, so a running connection does not depend on the
  // lambda's captures.
  ConnectionServer serve = [shared, limits](tcp::socket socket) {
    return serve_connection(std::move(socket), shared, limits);
  };
  co_await accept_connections(std::move(listener), std::move(serve), "http connections");
}

}  // namespace tarq::net
