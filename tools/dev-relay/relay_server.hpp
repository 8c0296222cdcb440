#pragma once

#include <boost/asio/io_context.hpp>
#include <memory>
#include <string>
#include <thread>

#include "relay_context.hpp"
#include "util/task_group.hpp"

namespace tarq::dev_relay {

// A running relay: its state opened, its listener bound and served on a thread of its own
// until `stop` (or destruction), which ends every connection and waits for them.
class RelayServer {
 public:
  // Throws `Error` when the state cannot be opened or the address cannot be bound.
  explicit RelayServer(RelayOptions options);
  ~RelayServer();
  RelayServer(const RelayServer&) = delete;
  RelayServer& operator=(const RelayServer&) = delete;

  unsigned short port() const { return port_; }
  // "http://<listen address>:<port>": the relay URL agents are given.
  std::string url() const;

  void stop();

 private:
  boost::asio::io_context io_;
  std::unique_ptr<RelayContext> relay_;
  util::TaskGroup tasks_;
  std::string host_;
  unsigned short port_ = 0;
  std::thread thread_;
};

}  // namespace tarq::dev_relay
