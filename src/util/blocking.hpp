#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <type_traits>
#include <utility>

namespace tarq::util {

// The process-wide pool for blocking file-system work, created on first use.
boost::asio::thread_pool& blocking_pool();

// Stops the pool and waits for the work already running on it (used at exit).
void shutdown_blocking_pool();

// Runs `work` on `pool` and resumes the caller with its result; an exception thrown by
// `work` is rethrown in the caller.
template <class Work>
boost::asio::awaitable<std::invoke_result_t<Work&>> run_blocking(boost::asio::thread_pool& pool,
                                                                 Work work) {
  using Result = std::invoke_result_t<Work&>;
  // While the caller waits, nothing else may be queued on its executor; without counting
  // this wait as work, a context with no other tasks would stop running and the caller
  // would never resume.
  const auto caller_work = boost::asio::make_work_guard(co_await boost::asio::this_coro::executor);
  // A named coroutine, not a lambda inside the co_await: g++ 12 destroys such lambdas twice.
  auto task = [](Work w) -> boost::asio::awaitable<Result> { co_return w(); };
  auto spawned = boost::asio::co_spawn(pool, task(std::move(work)), boost::asio::use_awaitable);
  co_return co_await std::move(spawned);
}

template <class Work>
boost::asio::awaitable<std::invoke_result_t<Work&>> run_blocking(Work work) {
  return run_blocking(blocking_pool(), std::move(work));
}

}  // namespace tarq::util
