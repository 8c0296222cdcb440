#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "metrics/counter.hpp"

namespace tarq::metrics {

// Label tables of the agent's families. Values outside them are counted as "other".
enum class Outcome : std::size_t { kOk, kFailed };
enum class Direction : std::size_t { kSend, kReceive };
enum class TriggerKind : std::size_t { kCron, kStartup, kFileWatch, kWebhookIn, kIncoming };
// The run statuses, in the engine's order.
enum class RunStatus : std::size_t { kCompleted, kFailed, kEscalated, kHalted };
enum class StepAttempt : std::size_t { kSucceeded, kFailed, kHalted };

// Every figure the agent reports for monitoring, process-wide. Hot paths count with one
// relaxed atomic add.
struct AgentMetrics {
  Gauge event_stream_connected;
  Counter event_stream_reconnects;
  Counter heartbeats_sent;
  Counter heartbeats_failed;
  Counter files_sent;
  Counter files_received;
  CounterFamily files_failed;  // direction
  Counter bytes_sent;
  Counter bytes_received;
  Counter auto_save_failures;
  CounterFamily commands;         // op, outcome
  CounterFamily workflow_runs;    // status
  CounterFamily step_attempts;    // outcome
  CounterFamily trigger_firings;  // kind

  AgentMetrics();

  // A relay operation by its name (an unknown name counts as "other").
  void count_command(std::string_view op, Outcome outcome) noexcept;
  void count_file_failed(Direction direction) noexcept;
  void count_run(RunStatus status) noexcept;
  void count_step_attempt(StepAttempt outcome) noexcept;
  void count_trigger(TriggerKind kind) noexcept;
};

// The agent's figures.
AgentMetrics& agent_metrics();

// What is read when the figures are rendered rather than counted as things happen; a
// figure that could not be read is left out.
struct ScrapeFigures {
  std::string version;
  std::optional<std::uint64_t> run_store_bytes;
  std::optional<std::uint64_t> resident_memory_bytes;
  std::optional<std::uint64_t> open_fds;
  std::optional<double> start_time_seconds;  // since the Unix epoch
};

// `metrics` and `figures` in the text exposition format.
std::string render_agent_metrics(const AgentMetrics& metrics, const ScrapeFigures& figures);

}  // namespace tarq::metrics
