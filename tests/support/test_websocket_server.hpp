#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/test_http_server.hpp"

namespace tarq::test {

// The upgrade request of one connection.
struct WsUpgrade {
  std::string target;
  std::map<std::string, std::string> headers;  // lower-case names
};

// The server's end of one accepted TCP connection, driven by the test's session function
// on the connection's own thread. Every call returns false (or nullopt) once the connection
// has failed or the server is stopping.
class WsPeer {
 public:
  virtual ~WsPeer() = default;

  // Reads the upgrade request and accepts it.
  virtual bool accept() = 0;
  // Reads the upgrade request and answers it with `status` instead.
  virtual bool decline(unsigned status) = 0;
  // Reads the upgrade request and never answers it; returns when the client hangs up.
  virtual void ignore() = 0;
  // The next text message; pings are answered meanwhile.
  virtual std::optional<std::string> read_text() = 0;
  virtual bool send_text(std::string_view text) = 0;
  // A normal close frame, then the client's answer.
  virtual bool close() = 0;

  // Which accepted connection this is, from 0.
  int index() const { return index_; }

 protected:
  explicit WsPeer(int index) : index_(index) {}

 private:
  int index_;
};

// A real WebSocket server on 127.0.0.1 with an ephemeral port, plain or TLS, one thread per
// connection. `session` runs for each accepted TCP connection; when it returns, the
// connection is dropped without a close frame (unless the session closed it).
class TestWebSocketServer {
 public:
  using Session = std::function<void(WsPeer&)>;

  explicit TestWebSocketServer(Session session, std::optional<ServerTls> tls = std::nullopt);
  ~TestWebSocketServer();
  TestWebSocketServer(const TestWebSocketServer&) = delete;
  TestWebSocketServer& operator=(const TestWebSocketServer&) = delete;

  unsigned short port() const { return port_; }
  // "http://127.0.0.1:<port>" ("https" with TLS): the relay URL whose event stream is here.
  std::string relay_url() const;
  int connections_accepted() const { return connections_accepted_; }
  std::vector<WsUpgrade> upgrades() const;

 private:
  struct Impl;
  template <class Stream>
  class Peer;
  void accept_loop();
  void record(WsUpgrade upgrade);

  Session session_;
  std::unique_ptr<Impl> impl_;
  unsigned short port_ = 0;
  bool tls_ = false;
  std::atomic<int> connections_accepted_{0};
  mutable std::mutex mutex_;
  std::condition_variable connection_ended_;
  bool stopping_ = false;
  std::vector<WsUpgrade> upgrades_;
  std::vector<std::thread> threads_;
  std::thread acceptor_thread_;
};

}  // namespace tarq::test
