/*
 * Answers HTTP/1.1 requests on loopback for tests. One thread accepts connections and starts
 * another for each, which runs serve() on the bare socket or on a TLS stream over it: read a
 * request, record it, call the handler, send its reply, and go round again while the connection is
 * kept alive. The mutex guards the recorded requests, the open handles and the stop flag. Shutdown
 * has a fixed order: set the flag, wake the connection threads, wake and join the acceptor thread,
 * then join the connection threads.
 */
#include "support/test_http_server.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core/flat_buffer.hpp>

#include <boost/asio/write.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <memory>
#include <vector>

#include "support/socket_wake.hpp"
#include "text/ascii.hpp"

namespace tarq::test {
namespace asio = boost::asio;
namespace http = boost::beast::http;
using asio::ip::tcp;

namespace {

// Request and reply bodies move in pieces of this size.
constexpr std::size_t kPiece = std::size_t{1} << 20;

class Sha256 {
 public:
  Sha256() : ctx_(EVP_MD_CTX_new()) { EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr); }
  void update(const char* data, std::size_t size) { EVP_DigestUpdate(ctx_.get(), data, size); }
  // Finalises the context, so an object gives one digest. Each byte becomes two digits, high half
  // first: 0x3f gives "3f".
  std::string hex() {
    unsigned char digest[32];
    unsigned int length = 0;
    EVP_DigestFinal_ex(ctx_.get(), digest, &length);
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (unsigned i = 0; i < length; ++i) {
      out += kDigits[digest[i] >> 4];
      out += kDigits[digest[i] & 0xf];
    }
    return out;
  }

 private:
  struct Free {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
  };
  std::unique_ptr<EVP_MD_CTX, Free> ctx_;
};

}  // namespace

std::string sha256_hex(std::string_view bytes) {
  Sha256 hash;
  hash.update(bytes.data(), bytes.size());
  return hash.hex();
}

struct TestHttpServer::Impl {
  asio::io_context context;
  tcp::acceptor acceptor{context};
  // The sockets of the connections being served, for the destructor to wake their threads.
  std::vector<tcp::socket::native_handle_type> open_sockets;
  // Empty for a plain server. Filled before the acceptor thread starts and only read afterwards,
  // so connections share it without the mutex.
  std::optional<asio::ssl::context> tls;
};

TestHttpServer::TestHttpServer(Handler handler, std::optional<ServerTls> tls)
    : handler_(std::move(handler)), impl_(std::make_unique<Impl>()), tls_(tls.has_value()) {
  if (tls) {
    auto& context = impl_->tls.emplace(asio::ssl::context::tls_server);
    context.use_certificate_chain(asio::buffer(tls->certificate_pem));
    context.use_private_key(asio::buffer(tls->key_pem), asio::ssl::context::pem);
  }
  // Port 0 makes the system pick a free port, which is known only after bind().
  const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
  impl_->acceptor.open(endpoint.protocol());
  impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
  impl_->acceptor.bind(endpoint);
  impl_->acceptor.listen();
  port_ = impl_->acceptor.local_endpoint().port();
  acceptor_thread_ = std::thread([this] { accept_loop(); });
}

TestHttpServer::~TestHttpServer() {
  {
    std::unique_lock lock(mutex_);
    // Set under the mutex so that pause() cannot miss the notification between testing the flag
    // and going to sleep, and accept_loop() cannot list another connection afterwards.
    stopping_ = true;
    stopped_.notify_all();
    wake_until_released(lock, connection_ended_, impl_->open_sockets);
  }
  wake_acceptor(impl_->acceptor);
  // Only the acceptor thread appends to threads_, so once it is joined the list can be walked
  // without the mutex, which the connection threads need on their way out.
  acceptor_thread_.join();
  for (auto& thread : threads_) {
    thread.join();
  }
}

std::string TestHttpServer::url(const std::string& path) const {
  return (tls_ ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(port_) + path;
}

std::vector<ReceivedRequest> TestHttpServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void TestHttpServer::accept_loop() {
  for (;;) {
    boost::system::error_code ec;
    tcp::socket socket(impl_->context);
    impl_->acceptor.accept(socket, ec);
    // Taken after accept() returns, since holding it while blocked would stall requests(), the
    // connection threads and the destructor.
    std::lock_guard lock(mutex_);
    if (ec || stopping_) {
      return;
    }
    ++connections_accepted_;
    // Read before the move below, which leaves `socket` without its handle.
    impl_->open_sockets.push_back(socket.native_handle());
    threads_.emplace_back([this, socket = std::move(socket)]() mutable {
      if (!impl_->tls) {
        serve(socket);
      } else {
        asio::ssl::stream<tcp::socket&> stream(socket, *impl_->tls);
        boost::system::error_code handshake_error;
        stream.handshake(asio::ssl::stream_base::server, handshake_error);
        if (!handshake_error) {
          serve(stream);
        }
      }
      // Forgotten before it closes, so that the shutdown at the end never reaches a
      // descriptor number that has been reused meanwhile.
      {
        std::lock_guard lock(mutex_);
        std::erase(impl_->open_sockets, socket.native_handle());
      }
      connection_ended_.notify_all();
      boost::system::error_code ignored;
      socket.close(ignored);
    });
  }
}

// True when the whole delay has passed, false when the server stops first.
bool TestHttpServer::pause(std::chrono::milliseconds delay) {
  std::unique_lock lock(mutex_);
  return !stopped_.wait_for(lock, delay, [this] { return stopping_; });
}

template <class Stream>
void TestHttpServer::serve(Stream& stream) {
  // Kept across requests, because a read may also take in the start of the next one.
  boost::beast::flat_buffer buffer;
  buffer.reserve(64 * 1024);  // else large bodies arrive in reads of a few hundred bytes
  std::vector<char> piece(kPiece);
  for (;;) {
    http::request_parser<http::buffer_body> parser;
    // Lifts Beast's default limit of 1 MiB on request bodies.
    parser.body_limit(boost::none);
    boost::system::error_code ec;
    http::read_header(stream, buffer, parser, ec);
    if (ec) {
      return;
    }
    const auto& request = parser.get();
    ReceivedRequest received;
    received.method = std::string(request.method_string());
    received.target = std::string(request.target());
    for (const auto& field : request) {
      received.headers[text::ascii_lower(field.name_string())] = std::string(field.value());
    }
    Sha256 hash;
    received.body_size = 0;
    // Read once per request, so a change during a body does not split its handling.
    const std::size_t keep = keep_body_bytes_;
    const bool hashing = hash_bodies_;
    while (!parser.is_done()) {
      parser.get().body().data = piece.data();
      parser.get().body().size = piece.size();
      http::read(stream, buffer, parser, ec);
      // need_buffer only says that the piece is full; the loop then offers it again.
      if (ec && ec != http::error::need_buffer) {
        return;
      }
      // The parser lowers `size` to the room left over: 300 bytes received leave 1048276 of
      // 1048576, so `got` is 300.
      const std::size_t got = piece.size() - parser.get().body().size;
      if (hashing)
        hash.update(piece.data(), got);
      received.body_size += got;
      if (received.body.size() < keep) {
        // For `keep` = 1500000 and a 2 MiB body, the first piece is kept whole and the second adds
        // 451424 bytes.
        received.body.append(piece.data(), std::min(got, keep - received.body.size()));
      }
    }
    if (hashing)
      received.body_sha256 = hash.hex();
    const bool keep_alive = request.keep_alive();
    {
      // Released before the handler runs, as the handler may call requests() and pause() locks the
      // same mutex.
      std::lock_guard lock(mutex_);
      requests_.push_back(received);
    }

    const Reply reply = handler_(received);
    if (reply.delay.count() > 0 && !pause(reply.delay)) {
      return;
    }
    // With `fill` set, the reply's `body` and `chunked` are ignored.
    if (reply.fill) {
      http::response<http::empty_body> head(static_cast<http::status>(reply.status), 11);
      for (const auto& [name, value] : reply.headers) {
        head.insert(name, value);
      }
      head.content_length(reply.streamed_size);
      head.keep_alive(keep_alive && !reply.close);
      http::write(stream, head, ec);
      for (std::uint64_t at = 0; !ec && at < reply.streamed_size;) {
        // A size of 2500000 goes out as two pieces of 1048576 bytes and one of 402848.
        const auto n = static_cast<std::size_t>(
            std::min<std::uint64_t>(piece.size(), reply.streamed_size - at));
        reply.fill(at, std::span(piece).first(n));
        asio::write(stream, asio::buffer(piece.data(), n), ec);
        at += n;
      }
      if (ec || !head.keep_alive()) {
        return;
      }
      continue;
    }
    http::response<http::string_body> response(static_cast<http::status>(reply.status), 11);
    for (const auto& [name, value] : reply.headers) {
      response.insert(name, value);
    }
    response.body() = reply.body;
    response.keep_alive(keep_alive && !reply.close);
    if (reply.chunked) {
      response.chunked(true);
    } else {
      response.prepare_payload();
    }
    http::write(stream, response, ec);
    if (ec || !response.keep_alive()) {
      return;
    }
  }
}

}  // namespace tarq::test
