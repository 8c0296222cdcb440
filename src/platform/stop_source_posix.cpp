/*
 * Turns SIGINT or SIGTERM into request_stop() through a signal set on the given executor. The
 * returned handle owns the set: releasing it cancels a pending wait, whose handler then gets an
 * error and requests nothing.
 */
#ifndef _WIN32

#include <boost/asio/signal_set.hpp>
#include <csignal>

#include "base/error.hpp"
#include "platform/stop_source.hpp"
#include "platform/stop_source_native.hpp"

namespace tarq::platform {

std::shared_ptr<void> listen_for_interrupts(const boost::asio::any_io_executor& executor) {
  std::shared_ptr<boost::asio::signal_set> signals;
  try {
    signals = std::make_shared<boost::asio::signal_set>(executor, SIGINT, SIGTERM);
  } catch (const std::exception&) {
    throw Error("registering signal handler failed");
  }
  signals->async_wait([](const boost::system::error_code& error, int) {
    if (!error)
      request_stop();
  });
  return signals;
}

}  // namespace tarq::platform

#endif
