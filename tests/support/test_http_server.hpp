#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace tarq::test {

struct ReceivedRequest {
  std::string method;
  std::string target;
  std::map<std::string, std::string> headers;  // lower-case names; the last value wins
  std::string body;             // the first TestHttpServer::keep_body_bytes bytes of it
  std::uint64_t body_size = 0;  // all of it, read as it streamed in
  std::string body_sha256;      // lower-case hex, over all of it
};

struct Reply {
  unsigned status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  bool chunked = false;
  bool close = false;                  // close the connection after this answer
  std::chrono::milliseconds delay{0};  // wait before answering
  // A body produced while it is sent, instead of `body`: `streamed_size` bytes, of which
  // `fill` writes those starting at `offset` into `out` (called piece by piece, in order).
  std::uint64_t streamed_size = 0;
  std::function<void(std::uint64_t offset, std::span<char> out)> fill;
};

struct ServerTls {
  std::string certificate_pem;
  std::string key_pem;
};

// A real HTTP/1.1 server on 127.0.0.1 with an ephemeral port, plain or TLS, one thread
// per connection, keep-alive. Every request is recorded and answered by `handler`.
class TestHttpServer {
 public:
  using Handler = std::function<Reply(const ReceivedRequest&)>;

  explicit TestHttpServer(Handler handler, std::optional<ServerTls> tls = std::nullopt);
  ~TestHttpServer();
  TestHttpServer(const TestHttpServer&) = delete;
  TestHttpServer& operator=(const TestHttpServer&) = delete;

  unsigned short port() const { return port_; }
  // "http://127.0.0.1:<port>" + path (https for a TLS server).
  std::string url(const std::string& path) const;
  int connections_accepted() const { return connections_accepted_; }
  // How much of each request body is kept in ReceivedRequest::body (all by default); set it
  // before the requests that it is for.
  void keep_body_bytes(std::size_t bytes) { keep_body_bytes_ = bytes; }
  // Whether ReceivedRequest::body_sha256 is computed (it is by default); a benchmark that
  // measures the client turns it off.
  void hash_bodies(bool on) { hash_bodies_ = on; }
  std::vector<ReceivedRequest> requests() const;

 private:
  struct Impl;
  void accept_loop();
  template <class Stream>
  void serve(Stream& stream);
  bool pause(std::chrono::milliseconds delay);

  Handler handler_;
  std::unique_ptr<Impl> impl_;
  unsigned short port_ = 0;
  bool tls_ = false;
  std::atomic<int> connections_accepted_{0};
  std::atomic<std::size_t> keep_body_bytes_{SIZE_MAX};
  std::atomic<bool> hash_bodies_{true};
  mutable std::mutex mutex_;
  std::condition_variable stopped_;
  std::condition_variable connection_ended_;
  bool stopping_ = false;
  std::vector<ReceivedRequest> requests_;
  std::vector<std::thread> threads_;
  std::thread acceptor_thread_;
};

// Lower-case hex of the SHA-256 of `bytes`, to compare with ReceivedRequest::body_sha256.
std::string sha256_hex(std::string_view bytes);

}  // namespace tarq::test
