#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/client_message.hpp"
#include "net/proxy.hpp"

namespace tarq::net {

struct WebSocketOptions {
  // Added to the upgrade request (an Authorization header, say).
  Headers headers;
  // A message announced or grown past this ends the connection with an error.
  std::size_t max_message_bytes = 1024 * 1024;
  // The time limit of each of connecting, the TLS handshake and the upgrade.
  std::chrono::milliseconds handshake_timeout = std::chrono::seconds(30);
  // After half of it with nothing received, a ping goes out; when the other half also
  // passes with nothing received (not even the pong), the pending read fails. This is what
  // notices a peer that vanished without closing.
  std::chrono::milliseconds idle_timeout = std::chrono::seconds(60);
  // PEM certificates trusted in addition to the system's trust store (wss).
  std::vector<std::string> extra_ca_pem;
  // The proxies that connections go through (ws as http, wss as https); none by default.
  ProxySettings proxies;
};

struct WebSocketMessage {
  bool text = true;  // false: binary
  std::string data;
};

// A client WebSocket connection, ws or wss (TLS verified like the HTTP client's: trust
// store, SNI, host name). Pings from the peer are answered by the connection itself. Open
// and use it from one strand; one read and one write may be in flight at the same time.
// Failures throw `tarq::Error`, except a cancellation, which stays an aborted operation.
class WebSocketConnection {
 public:
  // Resolves, connects (through a proxy's CONNECT tunnel when the options name one),
  // performs the TLS handshake for wss and the upgrade. Throws "resolve host:port: …",
  // "connect to host:port: …" (for a proxy: "connect to proxy http://host:port: …",
  // "proxy http://host:port refused the tunnel: 403 Forbidden"), "TLS handshake with host:port: …",
  // "WebSocket upgrade at <url>: …" (with the status when the server answered without
  // switching protocols), or an invalid or unsupported URL.
  static boost::asio::awaitable<std::unique_ptr<WebSocketConnection>> open(
      std::string_view url, WebSocketOptions options);

  virtual ~WebSocketConnection() = default;

  // The next text or binary message; nullopt when the peer closed the connection (a close
  // frame or the end of the stream).
  virtual boost::asio::awaitable<std::optional<WebSocketMessage>> read() = 0;

  // Sends one text message.
  virtual boost::asio::awaitable<void> write_text(std::string text) = 0;
};

}  // namespace tarq::net
