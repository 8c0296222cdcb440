/*
 * Runs one endless loop that posts a heartbeat on each tick and, on every third, measures the
 * machine and posts the figures. The clock, the sleep and the measurement are replaceable
 * functions, filled in before the loop starts, so the schedule can be driven without real time.
 * Request errors stay inside the loop, while a cancellation is rethrown from the handlers and ends
 * it.
 */
#include "heartbeat/heartbeat.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstdint>
#include <exception>

#include "base/error.hpp"
#include "metrics/agent_metrics.hpp"
#include "settings/version.hpp"
#include "util/blocking.hpp"
#include "util/log.hpp"

namespace tarq::heartbeat {
namespace {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

constexpr log::Logger kLog("tarq_agent::heartbeat");
constexpr std::uint32_t kHeartbeatsPerReport = 3;
constexpr std::uint64_t kMiB = 1024 * 1024;

asio::awaitable<void> steady_sleep_until(Clock::time_point when) {
  asio::steady_timer timer(co_await asio::this_coro::executor, when);
  co_await timer.async_wait(asio::use_awaitable);
}

void fill_defaults(HeartbeatOptions& options) {
  if (!options.now)
    options.now = [] { return Clock::now(); };
  if (!options.sleep_until)
    options.sleep_until = steady_sleep_until;
  // std::function needs a copyable target, so the SystemInfo sits behind a shared_ptr and copies
  // of `measure` all refresh the same object.
  if (!options.measure) {
    auto info = std::make_shared<platform::SystemInfo>();
    options.measure = [info] { return info->refresh(); };
  }
}

// The text of a failed request for the log; a cancellation is not a failure and goes on.
std::string failure_text(const std::exception_ptr& error) {
  // Called while the log arguments are built, so a cancellation leaves the caller's catch block
  // before anything is logged.
  if (is_cancellation(error))
    std::rethrow_exception(error);
  return error_text(error);
}

}  // namespace

api::ResourceReport resource_report(const platform::SystemFigures& figures) {
  api::ResourceReport report;
  report.os = std::string(platform::platform_name());
  report.version = std::string(settings::kVersion);
  report.cpu_percent = figures.cpu_percent;
  // The test keeps the subtraction from going below zero. With 8 GiB in total and 3 GiB available
  // the result is 5120.
  if (figures.memory_total_bytes > figures.memory_available_bytes)
    report.mem_mb = (figures.memory_total_bytes - figures.memory_available_bytes) / kMiB;
  if (!figures.disks.empty())
    report.disk_free_mb = figures.disks.front().free_bytes / kMiB;
  return report;
}

asio::awaitable<void> run_heartbeat(std::shared_ptr<const api::RelayClient> relay,
                                    std::string agent_id, HeartbeatOptions options) {
  fill_defaults(options);
  std::uint32_t ticks = 0;
  // Advances from the previous tick, not from the current time, so delays do not add up. With a 30
  // s period, a first request lasting 70 s makes the ticks of 30 s and 60 s run without sleeping,
  // and the loop next waits for 90 s.
  for (auto next_tick = options.now();; next_tick += options.period) {
    if (options.now() < next_tick)
      co_await options.sleep_until(next_tick);

    try {
      co_await relay->post_heartbeat(agent_id);
      metrics::agent_metrics().heartbeats_sent.add();
    } catch (...) {
      metrics::agent_metrics().heartbeats_failed.add();
      kLog.warn("rest heartbeat failed", {{"err", failure_text(std::current_exception())}});
    }
    // Failed heartbeats count too. On schedule with the default period, reports follow the ticks
    // at 60 s, 150 s and 240 s.
    if (++ticks % kHeartbeatsPerReport != 0)
      continue;

    const auto figures = co_await util::run_blocking(util::blocking_pool(), options.measure);
    try {
      co_await relay->post_resources(resource_report(figures));
    } catch (...) {
      kLog.debug("resource post failed (agent may not be device-linked yet)",
                 {{"err", failure_text(std::current_exception())}});
    }
  }
}

}  // namespace tarq::heartbeat
