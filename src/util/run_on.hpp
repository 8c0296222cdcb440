#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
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
    std::conditional_t<std::is_void_v<T>, bool, std::optional<T>> result{};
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
//
// The cancellation travels through a signal of our own, shared with every emission: the one
// that co_spawn installs by itself hands a raw pointer to an emission it posts to
// `executor`, which crashes when the task has ended before that emission runs.
template <class T, class Executor>
boost::asio::awaitable<T> run_on(Executor executor, boost::asio::awaitable<T> task) {
  namespace asio = boost::asio;
  auto signal = std::make_shared<asio::cancellation_signal>();
  asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
  asio::cancellation_slot caller = state.slot();
  if (caller.is_connected()) {
    caller.assign([signal, executor](asio::cancellation_type type) {
      asio::dispatch(executor, [signal, type] { signal->emit(type); });
    });
  }
  auto quiet = finish_quietly(std::move(task));
  auto spawned = asio::co_spawn(executor, std::move(quiet),
                                asio::bind_cancellation_slot(signal->slot(), asio::use_awaitable));
  std::exception_ptr failure;
  std::conditional_t<std::is_void_v<T>, bool, std::optional<T>> result{};
  try {
    if constexpr (std::is_void_v<T>)
      co_await std::move(spawned);
    else
      result.emplace(co_await std::move(spawned));
  } catch (...) {
    failure = std::current_exception();
  }
  if (caller.is_connected())
    caller.clear();
  if (failure)
    std::rethrow_exception(failure);
  if constexpr (!std::is_void_v<T>)
    co_return std::move(*result);
}

}  // namespace tarq::util
