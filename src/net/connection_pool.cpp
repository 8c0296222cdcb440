/*
 * Keeps idle connections in one vector per origin, ordered by when they came back. give_back
 * appends at the end and drops from the front, while take works from the end, so the freshest
 * connection is reused first and the oldest expires first. One mutex guards the whole map.
 */
#include "net/connection_pool.hpp"

namespace tarq::net {

std::unique_ptr<HttpConnection> ConnectionPool::take(const std::string& origin) {
  const auto now = std::chrono::steady_clock::now();
  std::vector<std::unique_ptr<HttpConnection>> stale;  // closed outside the lock
  std::unique_ptr<HttpConnection> found;
  {
    std::lock_guard lock(mutex_);
    const auto entry = idle_.find(origin);
    if (entry == idle_.end()) {
      return nullptr;
    }
    auto& idle = entry->second;
    while (!idle.empty() && !found) {
      // Whatever this takes off the end leaves the pool for good, either as the result or as
      // stale.
      Idle candidate = std::move(idle.back());
      idle.pop_back();
      if (now - candidate.since < idle_timeout_ && candidate.connection->still_open()) {
        found = std::move(candidate.connection);
      } else {
        stale.push_back(std::move(candidate.connection));
      }
    }
    // Drops the empty entry so the map does not collect origins that hold no connection.
    if (idle.empty()) {
      idle_.erase(entry);
    }
  }
  return found;
}

void ConnectionPool::give_back(const std::string& origin,
                               std::unique_ptr<HttpConnection> connection) {
  // With a maximum of 0 nothing is kept, and the loop below would otherwise call front() on an
  // empty vector.
  if (max_idle_per_origin_ == 0) {
    return;
  }
  const auto now = std::chrono::steady_clock::now();
  // Declared before the lock and so destroyed after it is released.
  std::vector<Idle> expired;  // closed outside the lock
  std::lock_guard lock(mutex_);
  auto& idle = idle_[origin];
  // The oldest sit at the front.
  while (!idle.empty() &&
         (now - idle.front().since >= idle_timeout_ || idle.size() >= max_idle_per_origin_)) {
    // A full share makes room instead of refusing: with a maximum of 2 and two idle, the older one
    // goes and the new one joins.
    expired.push_back(std::move(idle.front()));
    idle.erase(idle.begin());
  }
  idle.push_back({std::move(connection), now});
}

}  // namespace tarq::net
