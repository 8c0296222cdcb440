#include "workflow/triggers/cron_scheduler.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <mutex>

#include "support/run_async.hpp"

namespace tarq::workflow::triggers {
namespace {

namespace asio = boost::asio;
using namespace std::chrono;

struct Firings {
  std::mutex mutex;
  std::vector<system_clock::time_point> times;
  std::atomic<int> finished{0};
};

// A firing that never ends on its own: the next due time must start another one anyway.
asio::awaitable<void> endless_firing(std::shared_ptr<Firings> firings) {
  {
    std::lock_guard lock(firings->mutex);
    firings->times.push_back(system_clock::now());
  }
  asio::steady_timer timer(co_await asio::this_coro::executor, hours(1));
  co_await timer.async_wait(asio::use_awaitable);
  ++firings->finished;
}

asio::awaitable<void> fire_every_second_twice(std::shared_ptr<Firings> firings,
                                              CronSchedule::Time& first_due) {
  const auto executor = co_await asio::this_coro::executor;
  CronScheduler scheduler(executor);
  const auto schedule = CronSchedule::parse("* * * * * *");
  first_due = *schedule.next_after(floor<seconds>(system_clock::now()));
  scheduler.add(schedule, [firings] { return endless_firing(firings); });
  scheduler.start();
  asio::steady_timer poll(executor);
  for (;;) {
    {
      std::lock_guard lock(firings->mutex);
      if (firings->times.size() >= 2)
        break;
    }
    poll.expires_after(milliseconds(20));
    co_await poll.async_wait(asio::use_awaitable);
  }
  co_await scheduler.shutdown();
}

TEST(CronScheduler, FiresOnTimeWithOverlappingRunsAndStopsAtShutdown) {
  auto firings = std::make_shared<Firings>();
  CronSchedule::Time first_due;
  test::run_async(fire_every_second_twice(firings, first_due));
  std::lock_guard lock(firings->mutex);
  ASSERT_GE(firings->times.size(), 2u);
  // The first firing comes within a second of its due time, never before it.
  EXPECT_GE(firings->times[0], first_due);
  EXPECT_LT(firings->times[0], first_due + seconds(1));
  EXPECT_GE(firings->times[1], first_due + seconds(1));
  // The firings overlapped (none ended) and shutdown aborted them instead of waiting.
  EXPECT_EQ(firings->finished, 0);
}

}  // namespace
}  // namespace tarq::workflow::triggers
