// The WebSocket client over plain TCP (ws).
#include "net/websocket_session.hpp"

namespace tarq::net::websocket_session {

asio::awaitable<std::unique_ptr<WebSocketConnection>> open_plain(std::string_view url,
                                                                 const Target& target,
                                                                 const WebSocketOptions& options) {
  using Stream = websocket::stream<beast::tcp_stream>;
  auto session = std::make_unique<Session<Stream>>(nullptr, options.max_message_bytes,
                                                   co_await asio::this_coro::executor);
  co_await connect(session->stream(), target, options);
  co_await upgrade(session->stream(), url, target, options);
  co_return session;
}

}  // namespace tarq::net::websocket_session
