#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <exception>
#include <optional>
#include <utility>

namespace tarq::util {

// `task`, then its outcome with cancellation checks off. A coroutine spawned with a
// cancellation slot ends by posting back to its executor unless it ever suspended; after a
// cancellation that post throws again, outside every handler, and ends the process. Turning
// the checks off once the task is over lets its own outcome (value or error) go through.
template <class T>
boost::asio::awaitable<T> finish_quietly(boost::asio::awaitable<T> task) {
  std::exception_ptr failure;
  if constexpr (std::is_void_v<T>) {
    try {
      co_await std::move(task);
    } catch (...) {
      failure = std::current_exception();
    }
    co_await boost::asio::this_coro::throw_if_cancelled(false);
    if (failure)
      std::rethrow_exception(failure);
  } else {
    std::optional<T> result;
    try {
      result.emplace(co_await std::move(task));
    } catch (...) {
      failure = std::current_exception();
    }
    co_await boost::asio::this_coro::throw_if_cancelled(false);
    if (failure)
      std::rethrow_exception(failure);
    co_return std::move(*result);
  }
}

// Runs `task` on `executor` (typically a strand of its own) and resumes the caller with its
// result or its error. The caller's cancellation reaches the task.
template <class T, class Executor>
boost::asio::awaitable<T> run_on(Executor executor, boost::asio::awaitable<T> task) {
  auto quiet = finish_quietly(std::move(task));
  co_return co_await boost::asio::co_spawn(std::move(executor), std::move(quiet),
                                           boost::asio::use_awaitable);
}

}  // namespace tarq::util
