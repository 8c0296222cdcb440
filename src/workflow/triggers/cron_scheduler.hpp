#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <functional>
#include <vector>

#include "util/task_group.hpp"
#include "workflow/triggers/cron.hpp"

namespace tarq::workflow::triggers {

// Runs jobs at the due times of their schedules (UTC wall clock). Every due time starts
// the job anew without waiting for its earlier firings, so firings may overlap.
class CronScheduler {
 public:
  using Job = std::function<boost::asio::awaitable<void>()>;

  explicit CronScheduler(boost::asio::any_io_executor executor);

  // Before `start` only.
  void add(CronSchedule schedule, Job job);
  void start();
  // Stops every job, aborts the firings in progress and waits until all have ended.
  boost::asio::awaitable<void> shutdown();

  std::size_t job_count() const { return jobs_.size(); }

 private:
  std::vector<std::pair<CronSchedule, Job>> jobs_;
  util::TaskGroup timers_;
  util::TaskGroup firings_;
};

}  // namespace tarq::workflow::triggers
