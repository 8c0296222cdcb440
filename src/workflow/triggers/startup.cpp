/*
 * Fires a workflow once, after an optional delay, and ends when that run has ended. If the wait is
 * cancelled, the exception leaves before anything is fired.
 */
#include "workflow/triggers/startup.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "util/log.hpp"
#include "workflow/triggers/firing.hpp"
#include "workflow/triggers/logger.hpp"

namespace tarq::workflow::triggers {
namespace {

// In nanoseconds this is 10^18, below the signed 64-bit limit of about 9.2 × 10^18, with room left
// for the clock's current reading.
constexpr std::uint64_t kLongestDelaySeconds = 1'000'000'000;

}  // namespace

boost::asio::awaitable<void> run_startup_trigger(std::shared_ptr<runtime::WorkflowRuntime> runtime,
                                                 std::string workflow_id, std::uint64_t delay_ms) {
  if (delay_ms > 0) {
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
    // Whole seconds plus milliseconds; capped so that a delay near 2^64 ms cannot overflow
    // the timer's nanosecond clock (it then waits about 30 years instead).
    const auto seconds = std::min<std::uint64_t>(delay_ms / 1000, kLongestDelaySeconds);
    // 2500 ms becomes 2 s + 500 ms. The remainder is added after the cap and is at most 999 ms.
    timer.expires_after(std::chrono::seconds(seconds) + std::chrono::milliseconds(delay_ms % 1000));
    co_await timer.async_wait(boost::asio::use_awaitable);
  }
  kLog.info("startup trigger firing", {{"workflow", workflow_id}, {"delay_ms", delay_ms}});
  constexpr FiringEvents kEvents{"startup trigger fired", "startup trigger run failed",
                                 metrics::TriggerKind::kStartup};
  // The id can be moved only now, after the log line above has used it.
  auto fire = fire_and_log(std::move(runtime), std::move(workflow_id), {}, kEvents);
  co_await std::move(fire);
}

}  // namespace tarq::workflow::triggers
