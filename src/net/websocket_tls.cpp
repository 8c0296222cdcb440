// The WebSocket client over TLS (wss).
#include <boost/asio/ssl/stream.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "net/tls_client.hpp"
#include "net/websocket_session.hpp"

namespace tarq::net::websocket_session {

asio::awaitable<std::unique_ptr<WebSocketConnection>> open_tls(std::string_view url,
                                                               const Target& target,
                                                               const WebSocketOptions& options) {
  using Stream = websocket::stream<asio::ssl::stream<beast::tcp_stream>>;
  auto tls = std::make_unique<asio::ssl::context>(make_client_tls_context(options.extra_ca_pem));
  auto& context = *tls;
  auto session = std::make_unique<Session<Stream>>(std::move(tls), options.max_message_bytes,
                                                   co_await asio::this_coro::executor, context);
  auto& stream = session->stream();
  expect_server(stream.next_layer(), target.host);
  co_await connect(stream, target, options);
  try {
    co_await stream.next_layer().async_handshake(asio::ssl::stream_base::client,
                                                 asio::use_awaitable);
  } catch (const boost::system::system_error& error) {
    if (error.code() == asio::error::operation_aborted)
      throw;
    throw Error({"TLS handshake with " + where(target), error.code().message()}, ErrorKind::kIo);
  }
  co_await upgrade(stream, url, target, options);
  co_return session;
}

}  // namespace tarq::net::websocket_session
