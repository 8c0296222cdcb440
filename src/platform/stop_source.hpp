#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <memory>

namespace tarq::platform {

// The one place the agent learns that it should stop: SIGINT or SIGTERM on Linux; Ctrl+C,
// Ctrl+Break, closing the console or logging off / shutting down on Windows; and a stop or
// shutdown control when the service manager runs the agent.

// Listens for the operating system's interrupts while it lives; before it exists an
// interrupt keeps its default action and ends the process at once.
class StopListener {
 public:
  explicit StopListener(const boost::asio::any_io_executor& executor);

  // Completes once a stop has been requested, at once when that happened before.
  boost::asio::awaitable<void> wait();

 private:
  std::shared_ptr<void> interrupts_;
};

// Requests the stop from any thread (the service manager's control handler calls it).
void request_stop();

}  // namespace tarq::platform
