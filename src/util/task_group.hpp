#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <memory>
#include <string>

namespace tarq::util {

// Long-lived tasks that are aborted together (the triggers, the cron jobs). Each task runs
// on its own strand of the executor. Copies share the same group. Thread-safe.
class TaskGroup {
 public:
  // `name` appears in the log event of a task that ends with an unexpected error.
  TaskGroup(boost::asio::any_io_executor executor, std::string name);

  void spawn(boost::asio::awaitable<void> task);

  // Cancels every running task at its current or next suspension point; tasks spawned
  // afterwards are dropped unstarted.
  void abort_all();

  // Resumes once no task of the group is running.
  boost::asio::awaitable<void> wait_idle();

  std::size_t running() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace tarq::util
