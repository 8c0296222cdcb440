#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "api/relay_client.hpp"
#include "platform/system_info.hpp"

namespace tarq::heartbeat {

struct HeartbeatOptions {
  std::chrono::milliseconds period = std::chrono::seconds(30);
  // The schedule's clock; steady_clock when empty.
  std::function<std::chrono::steady_clock::time_point()> now;
  // Waits until the time point; a steady timer when empty.
  std::function<boost::asio::awaitable<void>(std::chrono::steady_clock::time_point)> sleep_until;
  // Measures the machine for a report, on the blocking pool; when empty, one SystemInfo made
  // when the task starts and refreshed for each report.
  std::function<platform::SystemFigures()> measure;
};

// The report of one measurement: `os` is the platform's name, `mem_mb` the memory in use and
// `disk_free_mb` the free space of the first disk listed (0 when none is), in whole MiB.
api::ResourceReport resource_report(const platform::SystemFigures& figures);

// Tells the relay that the agent `agent_id` is alive: a heartbeat at once and then every
// period, and a resource report after every third heartbeat. Ticks follow a fixed schedule:
// those missed while a request was slow are sent at once afterwards. Failures are logged
// (a heartbeat's at WARN, a report's only at DEBUG: an agent that is not linked yet fails
// them routinely) and never retried. Ends only by cancellation.
boost::asio::awaitable<void> run_heartbeat(std::shared_ptr<const api::RelayClient> relay,
                                           std::string agent_id, HeartbeatOptions options = {});

}  // namespace tarq::heartbeat
