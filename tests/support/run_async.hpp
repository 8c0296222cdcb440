#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <exception>
#include <optional>
#include <thread>
#include <vector>

#include "util/blocking.hpp"

namespace tarq::test {

// Runs `task` on a fresh two-thread io_context (like the agent's multi-threaded runtime)
// until it ends, and returns its result or rethrows what it threw. Tasks it spawned and
// left running are dropped with the context.
template <class T>
T run_async(boost::asio::awaitable<T> task) {
  boost::asio::io_context io(2);
  std::exception_ptr failure;
  std::optional<T> result;
  boost::asio::co_spawn(io, std::move(task), [&](std::exception_ptr error, T value) {
    failure = error;
    if (!error)
      result.emplace(std::move(value));
    io.stop();
  });
  std::thread helper([&io] { io.run(); });
  io.run();
  helper.join();
  // A blocking-pool thread may still hold an executor of `io` just after resuming the
  // task: let those threads finish before `io` is destroyed.
  util::shutdown_blocking_pool();
  if (failure)
    std::rethrow_exception(failure);
  return std::move(*result);
}

inline void run_async(boost::asio::awaitable<void> task) {
  auto wrapped = [](boost::asio::awaitable<void> inner) -> boost::asio::awaitable<bool> {
    co_await std::move(inner);
    co_return true;
  };
  run_async(wrapped(std::move(task)));
}

}  // namespace tarq::test
