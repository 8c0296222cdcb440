#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "net/http_connection.hpp"

namespace tarq::net {

// Idle keep-alive connections per origin, at most `max_idle_per_origin` each, dropped once
// idle for `idle_timeout`. Safe to use from several threads.
class ConnectionPool {
 public:
  ConnectionPool(std::size_t max_idle_per_origin, std::chrono::steady_clock::duration idle_timeout)
      : max_idle_per_origin_(max_idle_per_origin), idle_timeout_(idle_timeout) {}

  // The most recently used idle connection to `origin` that is still open, or nullptr.
  std::unique_ptr<HttpConnection> take(const std::string& origin);
  // Keeps `connection` for the next request to `origin` unless the origin's share is full.
  void give_back(const std::string& origin, std::unique_ptr<HttpConnection> connection);

 private:
  struct Idle {
    std::unique_ptr<HttpConnection> connection;
    std::chrono::steady_clock::time_point since;
  };

  const std::size_t max_idle_per_origin_;
  const std::chrono::steady_clock::duration idle_timeout_;
  std::mutex mutex_;
  std::map<std::string, std::vector<Idle>> idle_;
};

}  // namespace tarq::net
