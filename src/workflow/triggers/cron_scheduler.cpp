#include "workflow/triggers/cron_scheduler.hpp"

#include <boost/asio/system_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace tarq::workflow::triggers {
namespace asio = boost::asio;
namespace {

CronSchedule::Time now_seconds() {
  return std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
}

asio::awaitable<void> run_job(CronSchedule schedule, CronScheduler::Job job,
                              util::TaskGroup firings) {
  asio::system_timer timer(co_await asio::this_coro::executor);
  auto due = schedule.next_after(now_seconds());
  while (due) {
    timer.expires_at(*due);
    co_await timer.async_wait(asio::use_awaitable);
    firings.spawn(job());
    // After a jump of the clock the schedule resumes from now instead of catching up.
    due = schedule.next_after(std::max(*due, now_seconds()));
  }
}

}  // namespace

CronScheduler::CronScheduler(asio::any_io_executor executor)
    : timers_(executor, "cron jobs"), firings_(executor, "cron firings") {}

void CronScheduler::add(CronSchedule schedule, Job job) {
  jobs_.emplace_back(std::move(schedule), std::move(job));
}

void CronScheduler::start() {
  for (const auto& [schedule, job] : jobs_)
    timers_.spawn(run_job(schedule, job, firings_));
}

asio::awaitable<void> CronScheduler::shutdown() {
  // Timers first, so that no firing starts while the firings stop.
  co_await timers_.shutdown();
  co_await firings_.shutdown();
}

}  // namespace tarq::workflow::triggers
