/*
 * Answers the liveness and status queries. The status command gathers its figures in two blocking
 * steps, first the machine's measurements and then the recent runs, and afterwards combines them
 * with values asked directly from the workflow runtime. The parts are thus read at slightly
 * different moments, and `ts` is taken last, while the answer is built.
 */
#include "commands/status_commands.hpp"

#include <algorithm>
#include <utility>

#include "base/error.hpp"
#include "settings/version.hpp"
#include "util/blocking.hpp"
#include "workflow/store/run_store.hpp"

namespace tarq::commands {
namespace {

using nlohmann::json;

constexpr std::size_t kRecentRuns = 10;
constexpr std::uint64_t kMebibyte = 1024 * 1024;

template <class T>
json optional_json(const std::optional<T>& value) {
  return value ? json(*value) : json(nullptr);
}

json run_json(const workflow::store::RunView& run) {
  return {{"run_id", run.run_id},
          {"workflow_id", run.workflow_id},
          {"status", run.status},
          {"started_at_ms", run.started_at_ms},
          {"finished_at_ms", optional_json(run.finished_at_ms)},
          {"current_step", optional_json(run.current_step)},
          {"reason", optional_json(run.reason)}};
}

}  // namespace

json ping_command(std::uint64_t now_ms, json args) {
  return {{"pong", true}, {"ts", now_ms}, {"echo", std::move(args)}};
}

boost::asio::awaitable<json> get_status_command(StatusSources sources) {
  // Captures the shared pointer by value, so the meter lives as long as the work. The mutex is
  // taken inside the blocking work, where waiting for another measurement does not hold up the
  // coroutine's executor.
  auto measure = [meter = sources.meter] {
    std::lock_guard lock(meter->mutex);
    return std::pair(meter->info.refresh(), platform::os_description());
  };
  const auto [figures, os] = co_await util::run_blocking(std::move(measure));
  auto list = [runtime = sources.runtime] {
    try {
      return runtime->store().list_runs(kRecentRuns);
    } catch (...) {
      rethrow_with_context("list_runs");
    }
  };
  const auto runs = co_await util::run_blocking(std::move(list));

  // Stays 0 when no disk is reported. Disks are not added up: 10 GiB and 40 GiB free give 40960
  // MiB.
  std::uint64_t disk_free = 0;
  for (const auto& disk : figures.disks)
    disk_free = std::max(disk_free, disk.free_bytes);
  // Capped at the total so that the unsigned subtraction below cannot wrap. With 8192 MiB in
  // total, 2048 available gives 6144 used, and a reading above the total gives 0.
  const auto available = std::min(figures.memory_available_bytes, figures.memory_total_bytes);
  auto recent_runs = json::array();
  for (const auto& run : runs)
    recent_runs.push_back(run_json(run));
  // The unit conversions are integer divisions and round down: an uptime of 1999 ms is reported as
  // 1 second.
  co_return json{{"agent_id", sources.agent_id},
                 {"version", settings::kVersion},
                 {"ts", sources.now_ms()},
                 {"os", os},
                 {"cpu_percent", figures.cpu_percent},
                 {"mem_used_mb", (figures.memory_total_bytes - available) / kMebibyte},
                 {"mem_total_mb", figures.memory_total_bytes / kMebibyte},
                 {"disk_free_mb", disk_free / kMebibyte},
                 {"uptime_sec", figures.uptime_ms / 1000},
                 {"workflow_count", sources.runtime->list_summaries().size()},
                 {"paused_ids", sources.runtime->paused_ids()},
                 {"recent_runs", std::move(recent_runs)}};
}

}  // namespace tarq::commands
