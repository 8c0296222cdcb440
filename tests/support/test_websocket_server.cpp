/*
 * Runs a test's session function against real WebSocket clients on loopback. The acceptor thread
 * gives each connection a thread, which wraps the socket in a Peer, plain or TLS, and passes that
 * to the session. A session starts with one of accept(), decline() or ignore(), as each reads the
 * upgrade request from the stream; messages can follow only accept(). The mutex guards the
 * recorded upgrades, the open handles and the stop flag. The destructor sets the flag, has the
 * connections end, and joins the acceptor thread before the others.
 */
#include "support/test_websocket_server.hpp"

#include "support/socket_wake.hpp"
#include "text/ascii.hpp"

#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <cctype>
#include <type_traits>

namespace tarq::test {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;
using asio::ip::tcp;

struct TestWebSocketServer::Impl {
  asio::io_context context;
  tcp::acceptor acceptor{context};
  // The sockets of the connections being served, for the destructor to wake their threads.
  std::vector<tcp::socket::native_handle_type> open_sockets;
  std::optional<asio::ssl::context> tls;
};

// `Stream` is a socket reference or a TLS stream over one, so the socket must outlive the peer.
// ws_.next_layer() is that stream without WebSocket framing, used for the handshake and plain
// HTTP.
template <class Stream>
class TestWebSocketServer::Peer final : public WsPeer {
 public:
  template <class... Args>
  Peer(TestWebSocketServer& server, int index, Args&&... args)
      : WsPeer(index), server_(server), ws_(std::forward<Args>(args)...) {}

  // The TLS handshake, for a TLS stream.
  bool start() {
    // A plain socket has no handshake(), so this branch must not be compiled for it.
    if constexpr (!std::is_same_v<Stream, tcp::socket&>) {
      beast::error_code ec;
      ws_.next_layer().handshake(asio::ssl::stream_base::server, ec);
      return !ec;
    }
    return true;
  }

  bool accept() override {
    http::request<http::string_body> request;
    if (!read_upgrade(request))
      return false;
    // Raises Beast's default of 16 MiB; a message above the new limit makes read_text() return
    // nullopt.
    ws_.read_message_max(64 * 1024 * 1024);
    beast::error_code ec;
    // Takes the request already read, as read_upgrade() has removed it from the stream.
    ws_.accept(request, ec);
    return !ec;
  }

  bool decline(unsigned status) override {
    http::request<http::string_body> request;
    if (!read_upgrade(request))
      return false;
    http::response<http::string_body> response(static_cast<http::status>(status), 11);
    // Adds Content-Length: 0, so the client knows the answer is complete while the connection
    // stays open.
    response.prepare_payload();
    beast::error_code ec;
    http::write(ws_.next_layer(), response, ec);
    return !ec;
  }

  void ignore() override {
    http::request<http::string_body> request;
    if (!read_upgrade(request))
      return;
    char byte = 0;
    beast::error_code ec;
    // Discards whatever arrives until a read fails.
    while (!ec)
      asio::read(ws_.next_layer(), asio::buffer(&byte, 1), ec);
  }

  std::optional<std::string> read_text() override {
    for (;;) {
      // New for each message, since read() appends to it. A binary message is dropped and the loop
      // waits for the next.
      beast::flat_buffer buffer;
      beast::error_code ec;
      ws_.read(buffer, ec);
      if (ec)
        return std::nullopt;
      if (ws_.got_text())
        return beast::buffers_to_string(buffer.data());
    }
  }

  bool send_text(std::string_view text) override {
    beast::error_code ec;
    ws_.text(true);
    ws_.write(asio::buffer(text.data(), text.size()), ec);
    return !ec;
  }

  bool close() override {
    beast::error_code ec;
    ws_.close(websocket::close_code::normal, ec);
    if (ec)
      return false;
    // Reads until the client's close frame arrives.
    beast::flat_buffer buffer;
    ws_.read(buffer, ec);
    return ec == websocket::error::closed;
  }

 private:
  // Records the request before it is answered, so a client that has its answer can count on
  // upgrades() listing it. A failed read records nothing.
  bool read_upgrade(http::request<http::string_body>& request) {
    beast::error_code ec;
    http::read(ws_.next_layer(), buffer_, request, ec);
    if (ec)
      return false;
    WsUpgrade upgrade;
    upgrade.target = std::string(request.target());
    for (const auto& field : request)
      upgrade.headers[text::ascii_lower(field.name_string())] = std::string(field.value());
    server_.record(std::move(upgrade));
    return true;
  }

  TestWebSocketServer& server_;
  websocket::stream<Stream> ws_;
  beast::flat_buffer buffer_;
};

TestWebSocketServer::TestWebSocketServer(Session session, std::optional<ServerTls> tls)
    : session_(std::move(session)), impl_(std::make_unique<Impl>()), tls_(tls.has_value()) {
  if (tls) {
    auto& context = impl_->tls.emplace(asio::ssl::context::tls_server);
    context.use_certificate_chain(asio::buffer(tls->certificate_pem));
    context.use_private_key(asio::buffer(tls->key_pem), asio::ssl::context::pem);
  }
  const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
  impl_->acceptor.open(endpoint.protocol());
  impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
  impl_->acceptor.bind(endpoint);
  impl_->acceptor.listen();
  port_ = impl_->acceptor.local_endpoint().port();
  acceptor_thread_ = std::thread([this] { accept_loop(); });
}

TestWebSocketServer::~TestWebSocketServer() {
  {
    std::unique_lock lock(mutex_);
    // accept_loop() tests this under the same mutex, so no handle is listed after it is set.
    stopping_ = true;
    wake_until_released(lock, connection_ended_, impl_->open_sockets);
  }
  wake_acceptor(impl_->acceptor);
  acceptor_thread_.join();
  for (auto& thread : threads_)
    thread.join();
}

std::string TestWebSocketServer::relay_url() const {
  return (tls_ ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(port_);
}

// Copies under the mutex, so the caller's list is unaffected by later connections.
std::vector<WsUpgrade> TestWebSocketServer::upgrades() const {
  std::lock_guard lock(mutex_);
  return upgrades_;
}

void TestWebSocketServer::record(WsUpgrade upgrade) {
  std::lock_guard lock(mutex_);
  upgrades_.push_back(std::move(upgrade));
}

void TestWebSocketServer::accept_loop() {
  for (;;) {
    boost::system::error_code ec;
    tcp::socket socket(impl_->context);
    impl_->acceptor.accept(socket, ec);
    std::lock_guard lock(mutex_);
    if (ec || stopping_)
      return;
    const int index = connections_accepted_++;
    // Kept apart: a close handshake that the session ends closes the socket itself.
    const auto handle = socket.native_handle();
    impl_->open_sockets.push_back(handle);
    threads_.emplace_back([this, index, handle, socket = std::move(socket)]() mutable {
      if (!impl_->tls) {
        Peer<tcp::socket&> peer(*this, index, socket);
        session_(peer);
      } else {
        Peer<asio::ssl::stream<tcp::socket&>> peer(*this, index, socket, *impl_->tls);
        // On a failed handshake the session does not run, though the connection has used up an
        // index.
        if (peer.start())
          session_(peer);
      }
      // Forgotten before it closes, so that the shutdown at the end never reaches a
      // descriptor number that has been reused meanwhile.
      {
        std::lock_guard lock(mutex_);
        std::erase(impl_->open_sockets, handle);
      }
      connection_ended_.notify_all();
      boost::system::error_code ignored;
      // The session may have closed the socket already; with an error_code, close() does not throw
      // out of the thread.
      socket.close(ignored);
    });
  }
}

}  // namespace tarq::test
