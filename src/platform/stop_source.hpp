#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <functional>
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
  ~StopListener();
  StopListener(const StopListener&) = delete;
  StopListener& operator=(const StopListener&) = delete;

  // Completes once a stop has been requested, at once when that happened before.
  boost::asio::awaitable<void> wait();

 private:
  std::shared_ptr<void> interrupts_;
};

// Requests the stop from any thread (the service manager's control handler calls it).
void request_stop();

// While the returned handle lives, a stop requested before any StopListener exists also calls
// `interrupt`, on the requesting thread. A run that does not listen yet (its boot may wait days
// for the device link's approval) ends that way at once, as an interrupt's default action ends
// a console run; the request is kept all the same.
std::shared_ptr<void> interrupt_before_listening(std::function<void()> interrupt);

}  // namespace tarq::platform
