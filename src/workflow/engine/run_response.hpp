#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarq::workflow::engine {

enum class RunStatus { completed, failed, escalated, halted };

// "completed", "failed", "escalated" or "halted".
std::string_view status_name(RunStatus status);

// The result of a run that got as far as having a run id.
struct RunResponse {
  std::string run_id;
  RunStatus status = RunStatus::completed;
  std::uint32_t completed_steps = 0;
  std::optional<std::uint32_t> failed_step;  // only for failed and escalated
};

// Compact JSON in declaration order.
std::string to_json(const RunResponse& response);

}  // namespace tarq::workflow::engine
