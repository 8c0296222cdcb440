/*
 * Runs the relay's side of each TCP connection. serve_relay hands accepted sockets to
 * serve_connection, which loops over requests: it reads a head, then either passes the socket on
 * to the WebSocket session or lets handle_request pull the body through ParsedBody and writes the
 * Reply. The read buffer lives as long as the connection, the parser for one request. File opens
 * and reads run on relay.pool, so the disk does not block the coroutine's thread.
 */
#include "http_service.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/status.hpp>
#include <vector>

#include "base/error.hpp"
#include "net/accept_loop.hpp"
#include "platform/steady_file.hpp"
#include "relay.hpp"
#include "text/ascii.hpp"
#include "util/blocking.hpp"
#include "util/log.hpp"
#include "websocket_session.hpp"

namespace tarq::dev_relay {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;
// Awaiting with this yields the error code as a value, so a closed connection is an ordinary
// branch and not an exception.
constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);

constexpr log::Logger kHttpLog("tarq_dev_relay::http");
constexpr std::size_t kHeaderLimit = 16 * 1024;
constexpr std::size_t kFileChunk = 256 * 1024;
constexpr std::size_t kReadBuffer = 64 * 1024;

using Parser = http::request_parser<http::buffer_body>;

// The body of the request in `parser`, read from the socket as the handler asks for it.
class ParsedBody final : public RequestBody {
 public:
  ParsedBody(tcp::socket& socket, beast::flat_buffer& buffer, Parser& parser)
      : socket_(socket), buffer_(buffer), parser_(parser) {}

  asio::awaitable<std::size_t> read_some(std::span<std::uint8_t> out) override {
    // A read can finish without yielding body bytes, for example at the end of a chunked body. The
    // loop goes on until there are bytes or the parser is done, because returning 0 means the end
    // to the caller.
    while (!parser_.is_done()) {
      auto& body = parser_.get().body();
      body.data = out.data();
      body.size = out.size();
      auto [error, ignored] = co_await http::async_read(socket_, buffer_, parser_, kNoThrow);
      // need_buffer only says that `out` is full, which is the normal result for a body longer
      // than one read.
      if (error && error != http::error::need_buffer)
        throw Error({"read the request body", error.message()}, ErrorKind::kIo);
      // The parser lowers body.size to the room left: with 16384 bytes offered and 16284 left, 100
      // were read.
      const auto got = out.size() - parser_.get().body().size;
      if (got > 0)
        co_return got;
    }
    co_return 0;
  }

 private:
  tcp::socket& socket_;
  beast::flat_buffer& buffer_;
  Parser& parser_;
};

std::string reply_head(const Reply& reply, std::uint64_t length, bool keep_alive) {
  std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " ";
  head += http::obsolete_reason(static_cast<http::status>(reply.status));
  head += "\r\ncontent-type: " + reply.content_type;
  head += "\r\ncontent-length: " + std::to_string(length);
  // HTTP/1.1 connections persist by default, so only closing has to be announced.
  head += keep_alive ? "\r\n\r\n" : "\r\nconnection: close\r\n\r\n";
  return head;
}

// Writes `reply`; false when the connection failed.
asio::awaitable<bool> write_reply(tcp::socket& socket, RelayContext& relay, Reply reply,
                                  bool keep_alive) {
  std::unique_ptr<platform::SteadyFileReader> file;
  // The file is opened before any header is sent, so a failure can still become a 500. The error
  // reply replaces the whole value and leaves `file` null, which leads into the in-memory branch
  // below.
  if (reply.file) {
    try {
      auto open = [path = *reply.file] {
        return std::make_unique<platform::SteadyFileReader>(path);
      };
      file = co_await util::run_blocking(relay.pool, std::move(open));
    } catch (...) {
      reply =
          Reply::error(500, "open the stored envelope: " + error_text(std::current_exception()));
    }
  }
  if (!file) {
    const auto whole = reply_head(reply, reply.body.size(), keep_alive) + reply.body;
    auto [error, written] = co_await asio::async_write(socket, asio::buffer(whole), kNoThrow);
    co_return !error;
  }
  const auto head = reply_head(reply, file->size(), keep_alive);
  if (auto [error, written] = co_await asio::async_write(socket, asio::buffer(head), kNoThrow);
      error)
    co_return false;
  // One chunk in memory at a time, whatever the envelope's size.
  std::vector<std::uint8_t> chunk(kFileChunk);
  for (;;) {
    std::size_t got = 0;
    try {
      auto read = [&file, &chunk] { return file->read(chunk); };
      got = co_await util::run_blocking(relay.pool, std::move(read));
    } catch (...) {
      // The header has already promised a length, so no error reply can follow; returning false
      // makes the caller close the connection.
      kHttpLog.warn("download broke off", {{"error", error_text(std::current_exception())}});
      co_return false;
    }
    if (got == 0)
      co_return true;
    if (auto [error, written] =
            co_await asio::async_write(socket, asio::buffer(chunk.data(), got), kNoThrow);
        error)
      co_return false;
  }
}

RequestHead head_of(const Parser& parser, const tcp::socket& socket) {
  const auto& message = parser.get();
  RequestHead head;
  // The parser's views are copied into strings, so the head owns its text and can be moved into a
  // WebSocket session that outlives the parser.
  head.method = std::string(message.method_string());
  head.target = std::string(message.target());
  for (const auto& field : message)
    head.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  beast::error_code ignored;
  head.remote = socket.remote_endpoint(ignored).address();
  return head;
}

bool wants_websocket(const RequestHead& head) {
  const auto* upgrade = head.header("upgrade");
  return upgrade != nullptr && text::equals_ignoring_ascii_case(*upgrade, "websocket");
}

asio::awaitable<void> serve_connection(tcp::socket socket, RelayContext& relay) {
  beast::flat_buffer buffer;
  // The socket is read into the buffer's free room: without a reserve, a body streamed
  // through a parser that keeps emptying it would be read 512 bytes at a time.
  buffer.reserve(kReadBuffer);
  for (;;) {
    // A parser handles one message, so each request gets a new one. `buffer` stays, as it may
    // already hold the start of the next request.
    Parser parser;
    // Beast's default limit would cut off large uploads; handlers that collect a body in memory
    // set their own bound through read_whole.
    parser.body_limit(boost::none);
    parser.header_limit(kHeaderLimit);
    auto [error, ignored] = co_await http::async_read_header(socket, buffer, parser, kNoThrow);
    if (error) {
      // Only a malformed or oversized head is answered. Other errors, such as the peer closing
      // between requests, end the connection silently.
      if (error == http::error::header_limit || error == http::error::bad_method ||
          error == http::error::bad_target || error == http::error::bad_version)
        co_await write_reply(socket, relay, Reply::error(400, error.message()), false);
      co_return;
    }
    auto head = head_of(parser, socket);
    if (wants_websocket(head)) {
      // Starts as a refusal, so paths other than /ws get the 404. Admission replaces it with a
      // string, which is handed to the session, or with another refusal.
      std::variant<std::string, Reply> admitted = Reply::error(404, "no event stream here");
      if (head.path_segments() == std::vector<std::string>{"ws"})
        admitted = co_await admit_websocket(relay, head);
      if (auto* refusal = std::get_if<Reply>(&admitted)) {
        co_await write_reply(socket, relay, std::move(*refusal), false);
        co_return;
      }
      co_await serve_websocket(std::move(socket), std::move(head),
                               std::get<std::string>(std::move(admitted)), relay);
      // The socket has been moved away, so this returns instead of breaking out to the shutdown
      // below.
      co_return;
    }
    ParsedBody body(socket, buffer, parser);
    auto reply = co_await handle_request(relay, head, body);
    // A body the handler left unread would be taken for the next request.
    const bool keep_alive = parser.get().keep_alive() && parser.is_done();
    if (!co_await write_reply(socket, relay, std::move(reply), keep_alive) || !keep_alive)
      break;
  }
  beast::error_code ignored;
  socket.shutdown(tcp::socket::shutdown_send, ignored);
}

}  // namespace

asio::awaitable<void> serve_relay(tcp::acceptor listener, RelayContext& relay) {
  // The relay is captured by reference and must outlive every connection served here.
  net::ConnectionServer serve = [&relay](tcp::socket socket) {
    return serve_connection(std::move(socket), relay);
  };
  co_await net::accept_connections(std::move(listener), std::move(serve), "dev relay connections");
}

}  // namespace tarq::dev_relay
