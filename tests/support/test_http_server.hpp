#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tarq::test {

struct ReceivedRequest {
  std::string method;
  std::string target;
  std::map<std::string, std::string> headers;  // lower-case names; the last value wins
  std::string body;
};

struct Reply {
  unsigned status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  bool chunked = false;
  bool close = false;                  // close the connection after this answer
  std::chrono::milliseconds delay{0};  // wait before answering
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
  mutable std::mutex mutex_;
  std::condition_variable stopped_;
  bool stopping_ = false;
  std::vector<ReceivedRequest> requests_;
  std::vector<int> open_sockets_;
  std::vector<std::thread> threads_;
  std::thread acceptor_thread_;
};

}  // namespace tarq::test
