#include "net/websocket_client.hpp"

#include "net/url.hpp"
#include "net/websocket_session.hpp"

namespace tarq::net {

boost::asio::awaitable<std::unique_ptr<WebSocketConnection>> WebSocketConnection::open(
    std::string_view url, WebSocketOptions options) {
  const Target target = parse_websocket_target(url);
  for (const auto& [name, value] : options.headers) {
    check_header_name(name);
    check_header_value(value);
  }
  if (target.tls)
    co_return co_await websocket_session::open_tls(url, target, options);
  co_return co_await websocket_session::open_plain(url, target, options);
}

}  // namespace tarq::net
