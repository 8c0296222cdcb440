#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>

#include "util/task_group.hpp"

namespace tarq::transfer::watch {

// Sends the files of one watch folder at most `limit` at a time, in the order they were
// added; the others wait in a queue, so a burst of files opens no more than `limit`
// connections and loses none. Workers run in `tasks` and drain the queue even after the
// pool itself is dropped; aborting `tasks` drops what still waits. Thread-safe.
class SendPool {
 public:
  // Sends one file; must log its own outcome and throw nothing but its cancellation.
  using SendOne = std::function<boost::asio::awaitable<void>(std::filesystem::path)>;

  SendPool(util::TaskGroup tasks, SendOne send, std::size_t limit);

  void add(std::filesystem::path path);

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace tarq::transfer::watch
