/*
 * Carries HTTP/1.1 exchanges over one socket, plain or TLS. Opening resolves and dials the target
 * or its proxy, sets up the tunnel if there is a proxy, then does the TLS handshake for https.
 * Each send starts a new response parser, writes the request and returns the head; read_body must
 * then drain the rest through the same parser and buffer. A failed flag goes up when an exchange
 * starts and comes down only when the body has been read to its end, which is how reusable knows
 * whether another send may follow.
 */
#include "net/http_connection.hpp"

#include <array>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/span_body.hpp>
#include <boost/beast/http/write.hpp>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "base/error.hpp"
#include "net/body_copy.hpp"
#include "net/proxy_tunnel.hpp"
#include "net/tls_client.hpp"

namespace tarq::net {
namespace asio = boost::asio;
namespace http = boost::beast::http;
using asio::use_awaitable;
using asio::ip::tcp;

namespace {

using PlainStream = tcp::socket;
using TlsStream = asio::ssl::stream<tcp::socket>;
using Parser = http::response_parser<http::buffer_body>;

constexpr std::uint32_t kHeaderLimit = 64 * 1024;
// Streamed bodies move in pieces this large: few enough hand-offs to a file or a cipher,
// little enough memory.
constexpr std::size_t kStreamChunk = std::size_t{1} << 20;
constexpr std::size_t kReadBuffer = 64 * 1024;

template <class Stream>
asio::awaitable<void> write_and_read_head(Stream& stream,
                                          http::request<http::span_body<const char>>& request,
                                          boost::beast::flat_buffer& buffer, Parser& parser) {
  co_await http::async_write(stream, request, use_awaitable);
  co_await http::async_read_header(stream, buffer, parser, use_awaitable);
}

// Writes what it is given straight to a connection's stream.
template <class Stream>
class StreamSink final : public BodySink {
 public:
  explicit StreamSink(Stream& stream) : stream_(stream) {}
  asio::awaitable<void> write(std::span<const std::uint8_t> chunk) override {
    co_await asio::async_write(stream_, asio::buffer(chunk.data(), chunk.size()), use_awaitable);
  }
  asio::awaitable<void> finish() override { co_return; }

 private:
  Stream& stream_;
};

// Writes the head, then exactly source.size() bytes read from `source`, then reads the head
// of the response.
template <class Stream>
asio::awaitable<void> write_streamed_and_read_head(Stream& stream,
                                                   http::request<http::empty_body>& request,
                                                   BodySource& source,
                                                   boost::beast::flat_buffer& buffer,
                                                   Parser& parser) {
  // An empty_body request serializes to the head alone, although its Content-Length already
  // announces source.size() bytes. The body that follows has to match that count, or the peer
  // would misjudge where the request ends.
  co_await http::async_write(stream, request, use_awaitable);
  StreamSink<Stream> body(stream);
  co_await copy_body(source, body, kStreamChunk);
  co_await http::async_read_header(stream, buffer, parser, use_awaitable);
}

// The request line and fields; `headers` after Host unless they carry their own.
template <class Body>
void set_head(http::request<Body>& request, std::string_view method, const Target& target,
              const Headers& headers) {
  request.method_string(method);
  request.target(target.request_target);
  request.version(11);
  bool has_host = false;
  for (const auto& [name, value] : headers) {
    has_host = has_host || boost::beast::iequals(name, "Host");
  }
  if (!has_host) {
    request.set(http::field::host, target.host_header);
  }
  for (const auto& [name, value] : headers) {
    request.insert(name, value);
  }
}

// Reads one piece of body into the parser's current buffer; need_buffer only says that
// the buffer is full.
template <class Stream>
asio::awaitable<void> read_body_piece(Stream& stream, boost::beast::flat_buffer& buffer,
                                      Parser& parser) {
  boost::system::error_code ec;
  co_await http::async_read(stream, buffer, parser, asio::redirect_error(use_awaitable, ec));
  // The parser reports need_buffer when the caller's buffer is full but the body goes on. Any
  // other error ends the exchange, and the throw leaves the connection marked as failed.
  if (ec && ec != http::error::need_buffer) {
    throw boost::system::system_error(ec);
  }
}

}  // namespace

// What a connection keeps between calls. Open picks the variant's alternative for good: index 0 is
// plain, index 1 is TLS. Bytes read beyond what the parser has consumed wait in buffer, so head
// and body must be read through the same one.
struct HttpConnection::Impl {
  std::variant<PlainStream, TlsStream> stream;
  boost::beast::flat_buffer buffer;
  std::optional<Parser> parser;
  bool failed = false;
  std::array<char, 16 * 1024> scratch;

  tcp::socket& socket() {
    return stream.index() == 0 ? std::get<0>(stream) : std::get<1>(stream).next_layer();
  }
};

HttpConnection::HttpConnection(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

HttpConnection::~HttpConnection() = default;

asio::awaitable<std::unique_ptr<HttpConnection>> HttpConnection::open(const Target& target,
                                                                      asio::ssl::context& tls,
                                                                      const Proxy* proxy) {
  auto executor = co_await asio::this_coro::executor;
  const std::string where = target.host + ":" + target.port;
  // Where the TCP connection goes. Resolve and connect errors name this point, while a handshake
  // error names the target, because TLS is spoken with the target even through a proxy.
  const DialPoint dial = dial_point(target, proxy);

  tcp::resolver resolver(executor);
  tcp::resolver::results_type endpoints;
  try {
    endpoints = co_await resolver.async_resolve(dial.host, dial.port, use_awaitable);
  } catch (const boost::system::system_error& error) {
    throw Error({"resolve " + dial.where, error.code().message()});
  }

  std::unique_ptr<Impl> impl;
  if (target.tls) {
    impl.reset(
        new Impl{std::variant<PlainStream, TlsStream>(std::in_place_index<1>, executor, tls)});
    // Has to precede the handshake, which is when the server name is sent and the certificate
    // checked.
    expect_server(std::get<1>(impl->stream), target.host);
  } else {
    impl.reset(new Impl{std::variant<PlainStream, TlsStream>(std::in_place_index<0>, executor)});
  }

  try {
    co_await asio::async_connect(impl->socket(), endpoints, use_awaitable);
  } catch (const boost::system::system_error& error) {
    throw Error({"connect to " + dial.where, error.code().message()});
  }
  impl->socket().set_option(tcp::no_delay(true));
  if (proxy != nullptr)
    co_await open_tunnel(impl->socket(), *proxy, target);
  // Only the idle check reads synchronously; asynchronous operations are unaffected.
  impl->socket().non_blocking(true);
  // A flat buffer reads at most its free capacity at a time: without room set aside, a large
  // body would arrive in reads of a few hundred bytes.
  impl->buffer.reserve(kReadBuffer);

  // Runs after the tunnel is up, so the handshake is with the target itself and the proxy relays
  // encrypted bytes.
  if (target.tls) {
    try {
      co_await std::get<1>(impl->stream)
          .async_handshake(asio::ssl::stream_base::client, use_awaitable);
    } catch (const boost::system::system_error& error) {
      throw Error({"TLS handshake with " + where, error.code().message()});
    }
  }
  co_return std::unique_ptr<HttpConnection>(new HttpConnection(std::move(impl)));
}

asio::awaitable<ResponseHead> HttpConnection::send(std::string_view method, const Target& target,
                                                   const Headers& headers, std::string_view body) {
  http::request<http::span_body<const char>> request;
  set_head(request, method, target, headers);
  request.body() = {body.data(), body.size()};
  // Comes after set_head, so the length derived from the body replaces a Content-Length given in
  // `headers`. An empty body gets "Content-Length: 0" for POST or PUT and no length for GET.
  request.prepare_payload();

  start_exchange(method);
  auto& parser = *impl_->parser;
  if (impl_->stream.index() == 0) {
    co_await write_and_read_head(std::get<0>(impl_->stream), request, impl_->buffer, parser);
  } else {
    co_await write_and_read_head(std::get<1>(impl_->stream), request, impl_->buffer, parser);
  }
  co_return take_head();
}

asio::awaitable<ResponseHead> HttpConnection::send(std::string_view method, const Target& target,
                                                   const Headers& headers, BodySource& source) {
  http::request<http::empty_body> request;
  set_head(request, method, target, headers);
  request.content_length(source.size());

  start_exchange(method);
  auto& parser = *impl_->parser;
  if (impl_->stream.index() == 0) {
    co_await write_streamed_and_read_head(std::get<0>(impl_->stream), request, source,
                                          impl_->buffer, parser);
  } else {
    co_await write_streamed_and_read_head(std::get<1>(impl_->stream), request, source,
                                          impl_->buffer, parser);
  }
  co_return take_head();
}

void HttpConnection::start_exchange(std::string_view method) {
  impl_->failed = true;  // until the whole response has been read
  auto& parser = impl_->parser.emplace();
  parser.header_limit(kHeaderLimit);
  parser.body_limit(boost::none);  // read_body applies the caller's limit
  // A response to HEAD may announce "Content-Length: 500" and send no body; without skip the
  // parser would wait for those 500 bytes.
  parser.skip(method == "HEAD");
}

ResponseHead HttpConnection::take_head() const {
  ResponseHead head;
  const auto& message = impl_->parser->get();
  head.status = message.result_int();
  head.reason = std::string(message.reason());
  for (const auto& field : message) {
    head.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  }
  return head;
}

// Collects the body in memory. Past the limit it either throws, which leaves the connection unfit
// for reuse, or keeps the first max_bytes and goes on reading and dropping the rest, so that the
// connection can still be reused. With a limit of 10 and pieces of 8, 5 and 4 bytes it keeps 8,
// then 2, then 0, and sets truncated.
asio::awaitable<ResponseBody> HttpConnection::read_body(BodyLimit limit) {
  auto& parser = *impl_->parser;
  auto& scratch = impl_->scratch;
  ResponseBody body;
  while (!parser.is_done()) {
    // The parser advances data and shrinks size as it fills the buffer, so both are set anew for
    // each piece.
    parser.get().body().data = scratch.data();
    parser.get().body().size = scratch.size();
    if (impl_->stream.index() == 0) {
      co_await read_body_piece(std::get<0>(impl_->stream), impl_->buffer, parser);
    } else {
      co_await read_body_piece(std::get<1>(impl_->stream), impl_->buffer, parser);
    }
    // size now holds the space left over: 16384 offered and 6384 left means that 10000 bytes
    // arrived.
    const std::size_t got = scratch.size() - parser.get().body().size;
    const std::size_t room = limit.max_bytes - body.bytes.size();
    if (got <= room) {
      body.bytes.append(scratch.data(), got);
      continue;
    }
    if (!limit.truncate) {
      throw Error("response body is larger than " + std::to_string(limit.max_bytes) + " bytes");
    }
    body.bytes.append(scratch.data(), room);
    body.truncated = true;
  }
  impl_->failed = false;
  co_return body;
}

// Waits for each sink write before the next read, so a slow sink holds back the peer instead of
// filling memory. Earlier pieces are already in the sink when the limit throws, and calling finish
// is left to the caller.
asio::awaitable<void> HttpConnection::read_body(BodySink& sink, std::uint64_t max_bytes) {
  auto& parser = *impl_->parser;
  std::vector<char> chunk(kStreamChunk);
  std::uint64_t received = 0;
  while (!parser.is_done()) {
    parser.get().body().data = chunk.data();
    parser.get().body().size = chunk.size();
    if (impl_->stream.index() == 0) {
      co_await read_body_piece(std::get<0>(impl_->stream), impl_->buffer, parser);
    } else {
      co_await read_body_piece(std::get<1>(impl_->stream), impl_->buffer, parser);
    }
    const std::size_t got = chunk.size() - parser.get().body().size;
    // Compared with the remaining allowance, because received + got could overflow for a max_bytes
    // near the type's maximum. A body of exactly max_bytes passes.
    if (got > max_bytes - received)
      throw Error("response body is larger than " + std::to_string(max_bytes) + " bytes");
    received += got;
    // The last read may carry just the end marker of a chunked body and no data.
    if (got > 0)
      co_await sink.write({reinterpret_cast<const std::uint8_t*>(chunk.data()), got});
  }
  impl_->failed = false;
}

// Bytes left in the buffer rule out reuse even after a complete response, since they would be
// taken for the start of the next one. The response's version and Connection field must also allow
// keep-alive.
bool HttpConnection::reusable() const {
  return !impl_->failed && impl_->parser && impl_->parser->is_done() &&
         impl_->parser->get().keep_alive() && impl_->buffer.size() == 0;
}

// Peeks at one byte without consuming it. would_block is the one good answer: nothing has arrived
// and no close was seen. End of file means the peer closed, and a successful peek means it sent
// something. Needs the non-blocking mode set in open; otherwise the call would hang on a quiet
// connection.
bool HttpConnection::still_open() {
  char byte;
  boost::system::error_code ec;
  impl_->socket().receive(asio::buffer(&byte, 1), tcp::socket::message_peek, ec);
  return ec == asio::error::would_block;
}

}  // namespace tarq::net
