#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <memory>
#include <string>

namespace tarq::util {

// The owner of tasks that are cancelled and awaited together (the agent's services, the
// triggers, the cron jobs, the connections of a server). Copies share the same group.
// Thread-safe.
class TaskGroup {
 public:
  // `name` appears in the log event of a task that ends with an unexpected error.
  TaskGroup(boost::asio::any_io_executor executor, std::string name);

  // Starts `task` on a strand of its own. A task that ends with an error other than its
  // cancellation logs an ERROR event naming the group and `what`.
  void spawn(boost::asio::awaitable<void> task, std::string what = {});
  // Starts `task` on `strand`, which the task's I/O objects already use.
  void spawn_on(boost::asio::any_io_executor strand, boost::asio::awaitable<void> task,
                std::string what = {});

  // Cancels every running task at its current or next suspension point; tasks spawned
  // afterwards are dropped unstarted.
  void abort_all();

  // Resumes once no task of the group is running.
  boost::asio::awaitable<void> wait_idle();

  // `abort_all`, then `wait_idle`.
  boost::asio::awaitable<void> shutdown();

  std::size_t running() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace tarq::util
