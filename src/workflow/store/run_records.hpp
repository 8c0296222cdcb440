#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace tarq::workflow::store {

// The stored state of one run. It only moves forward: started, in_progress once per step,
// then completed, failed or halted.
struct RunState {
  struct Started {};
  struct InProgress {
    std::uint32_t current_step = 0;
  };
  struct Completed {
    std::uint64_t completed_at_ms = 0;
  };
  struct Failed {
    std::uint64_t failed_at_ms = 0;
    std::string reason;
  };
  struct Halted {
    std::uint64_t halted_at_ms = 0;
    std::string reason;
  };

  std::string workflow_id;
  std::uint64_t started_at_ms = 0;
  std::variant<Started, InProgress, Completed, Failed, Halted> detail;
};

// The stored outcome of one executed step.
struct StepOutcome {
  struct Success {
    std::uint8_t attempt = 0;
    nlohmann::json output;
  };
  struct Failed {
    std::uint8_t attempts = 0;  // 0 when the step could not be built
    std::string error;
  };
  struct Halted {
    std::string reason;
  };

  std::variant<Success, Failed, Halted> detail;
  std::uint64_t finished_at_ms = 0;
};

// One row of the run listing.
struct RunView {
  std::string run_id;
  std::string workflow_id;
  std::string status;
  std::uint64_t started_at_ms = 0;
  std::optional<std::uint64_t> finished_at_ms;
  std::optional<std::uint32_t> current_step;
  std::optional<std::string> reason;
};

// "started", "in_progress", "completed", "failed" or "halted".
std::string_view state_name(const RunState& state);

// Compact JSON with "state" / "outcome" first and the other members in declaration order.
std::string to_json(const RunState& state);
std::string to_json(const StepOutcome& outcome);
// Compact JSON in declaration order; absent members are null.
std::string to_json(const RunView& view);

// A stored run-state value, or nullopt when it does not read: bad JSON, trailing bytes,
// unknown state, a missing member or one of the wrong type. Unknown members are ignored.
std::optional<RunState> read_run_state(std::string_view json);

RunView to_view(std::string run_id, const RunState& state);

}  // namespace tarq::workflow::store
