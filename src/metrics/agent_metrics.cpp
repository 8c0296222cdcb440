/*
 * Counts what the agent does and renders the totals as text for monitoring. The count methods turn
 * an enum value or an operation's name into label positions and add one to the matching family.
 * Callers share one instance through agent_metrics, and render_agent_metrics reads an instance
 * together with figures its caller has gathered. Only positions pass between the enums and the
 * label lists, so both must keep the same order.
 */
#include "metrics/agent_metrics.hpp"

#include <algorithm>
#include <chrono>

#include "metrics/exposition.hpp"

namespace tarq::metrics {
namespace {

// The operations the relay may send; anything else is "other", so that a relay sending
// made-up names cannot grow the family.
constexpr std::string_view kOther = "other";
// kOther must stay last, because count_command treats the final entry as its fallback. Add a new
// operation before it.
const std::vector<std::string_view> kCommandOps = {
    "ping",       "run_workflow",      "pause_workflow", "resume_workflow", "get_workflows",
    "get_config", "set_watch_folders", "list_directory", "set_auto_save",   "get_status",
    kOther};

// Taken while the program starts (static initialisation), before main runs.
const auto kStarted = std::chrono::steady_clock::now();

// Gives an enumerator's numeric value as its label position, which works because the enums count
// up from 0 without gaps.
std::size_t index(auto value) {
  return static_cast<std::size_t>(value);
}

}  // namespace

// Each value list follows its enum's order: RunStatus::kEscalated is 2 and so counts under
// "escalated". Reordering just one side would still compile but count under the wrong label. The
// commands family spans 11 operations by 2 outcomes, 22 combinations.
AgentMetrics::AgentMetrics()
    : files_failed({{"direction", {"send", "receive"}}}),
      commands({{"op", kCommandOps}, {"outcome", {"ok", "failed"}}}),
      workflow_runs({{"status", {"completed", "failed", "escalated", "halted"}}}),
      step_attempts({{"outcome", {"succeeded", "failed", "halted"}}}),
      trigger_firings({{"kind", {"cron", "startup", "file_watch", "webhook_in", "incoming"}}}) {}

void AgentMetrics::count_command(std::string_view op, Outcome outcome) noexcept {
  // The search stops before the final entry, so a miss returns the iterator to "other" itself and
  // needs no branch. "get_config" gives position 5, and an unlisted name gives 10.
  const auto found = std::find(kCommandOps.begin(), kCommandOps.end() - 1, op);
  // Positions go in the order the labels were declared: op, then outcome.
  commands.add({static_cast<std::size_t>(found - kCommandOps.begin()), index(outcome)});
}

void AgentMetrics::count_file_failed(Direction direction) noexcept {
  files_failed.add({index(direction)});
}

void AgentMetrics::count_run(RunStatus status) noexcept {
  workflow_runs.add({index(status)});
}

void AgentMetrics::count_step_attempt(StepAttempt outcome) noexcept {
  step_attempts.add({index(outcome)});
}

void AgentMetrics::count_trigger(TriggerKind kind) noexcept {
  trigger_firings.add({index(kind)});
}

// Built on the first call, which C++ makes thread-safe for a local static. The constructor reads
// kCommandOps, so the first call must come after this file's static initialisation.
AgentMetrics& agent_metrics() {
  static AgentMetrics metrics;
  return metrics;
}

// Writes the families in a fixed order. No lock spans the reads, so events counted meanwhile may
// show in a later family but not in an earlier one.
std::string render_agent_metrics(const AgentMetrics& m, const ScrapeFigures& figures) {
  ExpositionWriter out;
  out.family("tarq_agent_build_info", "The agent's version, as a label of a constant 1.", "gauge");
  out.sample("tarq_agent_build_info", {{"version", figures.version}}, std::int64_t{1});
  // Measured on the steady clock, so setting the system time neither shortens nor lengthens the
  // uptime.
  const std::chrono::duration<double> uptime = std::chrono::steady_clock::now() - kStarted;
  out.family("tarq_agent_uptime_seconds", "Seconds since the agent started.", "gauge");
  out.sample("tarq_agent_uptime_seconds", {}, uptime.count());

  out.gauge("tarq_agent_event_stream_connected",
            "1 while the relay's event stream is connected and subscribed, else 0.",
            m.event_stream_connected);
  out.counter("tarq_agent_event_stream_reconnects_total",
              "Connection attempts to the event stream after the first.",
              m.event_stream_reconnects);
  out.counter("tarq_agent_heartbeats_sent_total", "Heartbeats the relay accepted.",
              m.heartbeats_sent);
  out.counter("tarq_agent_heartbeats_failed_total", "Heartbeats that failed.", m.heartbeats_failed);
  out.counter("tarq_agent_files_sent_total", "Files sent to other agents.", m.files_sent);
  out.counter("tarq_agent_files_received_total", "Files received from other agents.",
              m.files_received);
  out.counter("tarq_agent_files_failed_total", "Transfers that failed, by direction.",
              m.files_failed);
  out.counter("tarq_agent_transfer_sent_bytes_total", "Bytes of files sent.", m.bytes_sent);
  out.counter("tarq_agent_transfer_received_bytes_total", "Bytes of files received.",
              m.bytes_received);
  out.counter("tarq_agent_auto_save_failures_total", "Incoming files that could not be saved.",
              m.auto_save_failures);
  out.counter("tarq_agent_commands_total", "Relay operations executed, by op and outcome.",
              m.commands);
  out.counter("tarq_agent_workflow_runs_total", "Workflow runs ended, by status.", m.workflow_runs);
  out.counter("tarq_agent_step_attempts_total", "Step attempts, by outcome.", m.step_attempts);
  out.counter("tarq_agent_trigger_firings_total", "Trigger firings, by trigger kind.",
              m.trigger_firings);
  // The test is for presence, not for the value: a size of 0 is still written, while a missing
  // figure drops the whole family, header included, instead of posing as 0.
  if (figures.run_store_bytes) {
    out.family("tarq_agent_run_store_size_bytes", "Size of the run store's database.", "gauge");
    out.sample("tarq_agent_run_store_size_bytes", {}, *figures.run_store_bytes);
  }

  // This family and the two below carry the conventional process_ names of Prometheus metrics,
  // hence no tarq_agent_ prefix.
  if (figures.resident_memory_bytes) {
    out.family("process_resident_memory_bytes", "Resident memory size in bytes.", "gauge");
    out.sample("process_resident_memory_bytes", {}, *figures.resident_memory_bytes);
  }
  if (figures.open_fds) {
    out.family("process_open_fds", "Number of open file descriptors.", "gauge");
    out.sample("process_open_fds", {}, *figures.open_fds);
  }
  // A point in wall-clock time supplied by the caller, unlike the uptime above, which is a
  // duration computed here.
  if (figures.start_time_seconds) {
    out.family("process_start_time_seconds",
               "Start time of the process since unix epoch in seconds.", "gauge");
    out.sample("process_start_time_seconds", {}, *figures.start_time_seconds);
  }
  return out.take();
}

}  // namespace tarq::metrics
