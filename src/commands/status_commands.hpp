#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

#include "platform/system_info.hpp"
#include "workflow/runtime/workflow_runtime.hpp"

namespace tarq::commands {

// `pong` true, `ts` now and `echo` the arguments unchanged.
nlohmann::json ping_command(std::uint64_t now_ms, nlohmann::json args);

// The system-information collector shared by the status commands: it keeps the previous
// CPU sample, so one at a time measures.
struct SystemMeter {
  std::mutex mutex;
  platform::SystemInfo info;
};

struct StatusSources {
  std::shared_ptr<workflow::runtime::WorkflowRuntime> runtime;
  std::shared_ptr<SystemMeter> meter;
  std::string agent_id;
  std::function<std::uint64_t()> now_ms;
};

// The agent and its machine: `agent_id`, `version`, `ts`, `os`, `cpu_percent`,
// `mem_used_mb`, `mem_total_mb`, `disk_free_mb` (the largest free space of any disk),
// `uptime_sec`, `workflow_count`, `paused_ids` and the ten most recent runs in
// `recent_runs`. Fails with "list_runs" and the cause when the run store cannot list.
boost::asio::awaitable<nlohmann::json> get_status_command(StatusSources sources);

}  // namespace tarq::commands
