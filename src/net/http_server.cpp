#include "net/http_server.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include "util/error.hpp"
#include "util/log.hpp"

namespace tarq::net {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;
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

http::response<http::string_body> to_message(HttpResponse&& response, unsigned version,
                                             bool keep_alive) {
  http::response<http::string_body> message{static_cast<http::status>(response.status), version};
  for (auto& [name, value] : response.headers)
    message.set(name, value);
  message.keep_alive(keep_alive);
  if (response.head_only) {
    message.content_length(response.body.size());
  } else {
    message.body() = std::move(response.body);
    message.prepare_payload();
  }
  return message;
}

// Status and text for a request that could not be read.
HttpResponse rejection(const beast::error_code& error) {
  if (error == http::error::body_limit)
    return HttpResponse::text(413, "Failed to buffer the request body: length limit exceeded");
  if (error == http::error::header_limit)
    return HttpResponse::text(431, "Request header fields too large");
  return HttpResponse::text(400, "Bad request: " + error.message());
}

bool is_disconnect(const beast::error_code& error) {
  return error == http::error::end_of_stream || error == beast::error::timeout ||
         error == asio::error::connection_reset || error == asio::error::eof ||
         error == asio::error::operation_aborted || error == http::error::partial_message;
}

asio::awaitable<void> serve_connection(tcp::socket socket,
                                       std::shared_ptr<const HttpHandler> handler,
                                       HttpServerLimits limits) {
  beast::tcp_stream stream(std::move(socket));
  beast::flat_buffer buffer;
  for (;;) {
    http::request_parser<http::string_body> parser;
    parser.body_limit(limits.body_bytes);
    parser.header_limit(static_cast<std::uint32_t>(limits.header_bytes));
    stream.expires_after(limits.idle);
    const auto [read_error, read_bytes] =
        co_await http::async_read(stream, buffer, parser, kNoThrow);
    bool keep_alive = false;
    unsigned version = 11;
    HttpResponse response;
    if (read_error) {
      if (is_disconnect(read_error))
        break;
      response = rejection(read_error);
    } else {
      auto message = parser.release();
      keep_alive = message.keep_alive();
      version = message.version();
      // A run can take as long as its workflow: no deadline while the handler works.
      stream.expires_never();
      try {
        response = co_await (*handler)(to_request(std::move(message)));
      } catch (...) {
        response = HttpResponse::text(500, error_text(std::current_exception()));
      }
    }
    auto reply = to_message(std::move(response), version, keep_alive);
    stream.expires_after(limits.idle);
    const auto [write_error, written] = co_await http::async_write(stream, reply, kNoThrow);
    if (write_error || !keep_alive)
      break;
  }
  beast::error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
}

}  // namespace

asio::awaitable<void> serve_http(tcp::acceptor listener, HttpHandler handler,
                                 HttpServerLimits limits) {
  const auto shared = std::make_shared<const HttpHandler>(std::move(handler));
  const auto executor = co_await asio::this_coro::executor;
  asio::steady_timer pause(executor);
  for (;;) {
    auto [error, socket] = co_await listener.async_accept(asio::make_strand(executor), kNoThrow);
    if ((co_await asio::this_coro::cancellation_state).cancelled() != asio::cancellation_type::none)
      co_return;
    if (error) {
      // Out of descriptors and the like: let connections end before accepting again.
      kLog.warn("accept failed", {{"error", error.message()}});
      pause.expires_after(std::chrono::milliseconds(100));
      co_await pause.async_wait(kNoThrow);
      continue;
    }
    socket.set_option(tcp::no_delay(true), error);
    const auto strand = socket.get_executor();
    asio::co_spawn(strand, serve_connection(std::move(socket), shared, limits), asio::detached);
  }
}

}  // namespace tarq::net
