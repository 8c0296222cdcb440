#pragma once

// The WebSocket client over one Beast stream type, shared by the two translation units that
// each instantiate one (websocket_plain.cpp, websocket_tls.cpp); private to the client.

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/websocket/error.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <boost/system/system_error.hpp>
#include <memory>
#include <string>

#include "base/error.hpp"
#include "net/proxy_tunnel.hpp"
#include "net/url.hpp"
#include "net/websocket_client.hpp"

namespace tarq::net::websocket_session {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using asio::ip::tcp;

inline std::string where(const Target& target) {
  return target.host + ":" + target.port;
}

// Resolves and connects the lowest layer of `stream` (to the target, or to its proxy and
// through a tunnel) under the options' handshake limit.
template <class WsStream>
asio::awaitable<void> connect(WsStream& stream, const Target& target,
                              const WebSocketOptions& options) {
  const Proxy* proxy = options.proxies.proxy_for(target);
  const DialPoint dial = dial_point(target, proxy);
  tcp::resolver resolver(co_await asio::this_coro::executor);
  tcp::resolver::results_type endpoints;
  try {
    endpoints = co_await resolver.async_resolve(dial.host, dial.port, asio::use_awaitable);
  } catch (const boost::system::system_error& error) {
    if (error.code() == asio::error::operation_aborted)
      throw;
    throw Error({"resolve " + dial.where, error.code().message()}, ErrorKind::kIo);
  }
  auto& lowest = beast::get_lowest_layer(stream);
  lowest.expires_after(options.handshake_timeout);
  try {
    co_await lowest.async_connect(endpoints, asio::use_awaitable);
  } catch (const boost::system::system_error& error) {
    if (error.code() == asio::error::operation_aborted)
      throw;
    throw Error({"connect to " + dial.where, error.code().message()}, ErrorKind::kIo);
  }
  lowest.socket().set_option(tcp::no_delay(true));
  // Still under the handshake limit.
  if (proxy != nullptr)
    co_await open_tunnel(lowest, *proxy, target);
}

// The upgrade over the connected (for wss, TLS-secured) layer below. That layer's deadline
// is lifted here: from now on the WebSocket layer keeps the time (handshake limit, idle
// pings), as Beast requires.
template <class WsStream>
asio::awaitable<void> upgrade(WsStream& stream, std::string_view url, const Target& target,
                              const WebSocketOptions& options) {
  beast::get_lowest_layer(stream).expires_never();
  websocket::stream_base::timeout timeouts;
  timeouts.handshake_timeout = options.handshake_timeout;
  timeouts.idle_timeout = options.idle_timeout;
  timeouts.keep_alive_pings = true;
  stream.set_option(timeouts);
  auto decorate = [headers = options.headers](websocket::request_type& request) {
    for (const auto& [name, value] : headers)
      request.set(name, value);
  };
  stream.set_option(websocket::stream_base::decorator(std::move(decorate)));
  stream.read_message_max(options.max_message_bytes);
  stream.auto_fragment(false);

  websocket::response_type response;
  try {
    co_await stream.async_handshake(response, target.host_header, target.request_target,
                                    asio::use_awaitable);
  } catch (const boost::system::system_error& error) {
    if (error.code() == asio::error::operation_aborted)
      throw;
    std::vector<std::string> chain{"WebSocket upgrade at " + std::string(url)};
    if (error.code() == websocket::error::upgrade_declined && response.result_int() != 0)
      chain.push_back("server answered " + std::to_string(response.result_int()) + " " +
                      std::string(response.reason()));
    else
      chain.push_back(error.code().message());
    throw Error(std::move(chain), ErrorKind::kIo);
  }
}

// `tls`, when there is one, is the context that `args` refer to: the session keeps it.
template <class WsStream>
class Session final : public WebSocketConnection {
 public:
  template <class... Args>
  Session(std::unique_ptr<asio::ssl::context> tls, std::size_t max_message_bytes, Args&&... args)
      : tls_(std::move(tls)),
        stream_(std::forward<Args>(args)...),
        max_message_bytes_(max_message_bytes) {}

  WsStream& stream() { return stream_; }

  asio::awaitable<std::optional<WebSocketMessage>> read() override {
    beast::flat_buffer buffer;
    try {
      co_await stream_.async_read(buffer, asio::use_awaitable);
    } catch (const boost::system::system_error& error) {
      const auto code = error.code();
      if (code == websocket::error::closed || code == asio::error::eof)
        co_return std::nullopt;
      if (code == asio::error::operation_aborted)
        throw;
      if (code == websocket::error::message_too_big)
        throw Error("WebSocket message larger than the limit of " +
                        std::to_string(max_message_bytes_) + " bytes",
                    ErrorKind::kInvalidInput);
      throw Error({"WebSocket read", code.message()}, ErrorKind::kIo);
    }
    WebSocketMessage message;
    message.text = stream_.got_text();
    message.data = beast::buffers_to_string(buffer.data());
    co_return message;
  }

  asio::awaitable<void> write_text(std::string text) override {
    stream_.text(true);
    try {
      co_await stream_.async_write(asio::buffer(text), asio::use_awaitable);
    } catch (const boost::system::system_error& error) {
      if (error.code() == asio::error::operation_aborted)
        throw;
      throw Error({"WebSocket write", error.code().message()}, ErrorKind::kIo);
    }
  }

 private:
  std::unique_ptr<asio::ssl::context> tls_;
  WsStream stream_;
  std::size_t max_message_bytes_;
};

// The two openers, one per translation unit.
asio::awaitable<std::unique_ptr<WebSocketConnection>> open_plain(std::string_view url,
                                                                 const Target& target,
                                                                 const WebSocketOptions& options);
asio::awaitable<std::unique_ptr<WebSocketConnection>> open_tls(std::string_view url,
                                                               const Target& target,
                                                               const WebSocketOptions& options);

}  // namespace tarq::net::websocket_session
