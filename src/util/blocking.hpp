#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

namespace tarq::util {

// The process-wide pool for blocking file-system work, created on first use.
boost::asio::thread_pool& blocking_pool();

// Stops the pool and waits for the work already running on it (used at exit).
void shutdown_blocking_pool();

// Runs `work` on `pool` and resumes the caller on its own executor with the result; an
// exception thrown by `work` is rethrown in the caller. Work once started runs to its end:
// a caller cancelled meanwhile sees the cancellation at its next suspension point.
template <class Work>
boost::asio::awaitable<std::invoke_result_t<Work&>> run_blocking(boost::asio::thread_pool& pool,
                                                                 Work work) {
  namespace asio = boost::asio;
  using Result = std::invoke_result_t<Work&>;
  // void results travel as an empty optional so that one path serves both.
  using Carried = std::optional<std::conditional_t<std::is_void_v<Result>, bool, Result>>;

  auto initiation = [&pool](auto handler, Work work) {
    // The caller's context must keep running while nothing else is queued on it, or it
    // would stop and the caller would never resume.
    auto caller = asio::make_work_guard(asio::get_associated_executor(handler));
    auto job = [handler = std::move(handler), work = std::move(work),
                caller = std::move(caller)]() mutable {
      std::exception_ptr failure;
      Carried result;
      try {
        if constexpr (std::is_void_v<Result>)
          work();
        else
          result.emplace(work());
      } catch (...) {
        failure = std::current_exception();
      }
      auto resume = [handler = std::move(handler), failure, result = std::move(result)]() mutable {
        std::move(handler)(failure, std::move(result));
      };
      asio::dispatch(caller.get_executor(), std::move(resume));
    };
    asio::post(pool, std::move(job));
  };
  auto carried = co_await asio::async_initiate<const asio::use_awaitable_t<>&,
                                               void(std::exception_ptr, Carried)>(
      std::move(initiation), asio::use_awaitable, std::move(work));
  if constexpr (!std::is_void_v<Result>)
    co_return std::move(*carried);
}

template <class Work>
boost::asio::awaitable<std::invoke_result_t<Work&>> run_blocking(Work work) {
  return run_blocking(blocking_pool(), std::move(work));
}

}  // namespace tarq::util
