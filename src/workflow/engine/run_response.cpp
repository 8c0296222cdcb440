/*
 * Turns a run's result into compact JSON, with the status written as its lowercase name.
 */
#include "workflow/engine/run_response.hpp"

#include "util/json_string.hpp"

namespace tarq::workflow::engine {

std::string_view status_name(RunStatus status) {
  switch (status) {
    case RunStatus::completed:
      return "completed";
    case RunStatus::failed:
      return "failed";
    case RunStatus::escalated:
      return "escalated";
    case RunStatus::halted:
      return "halted";
  }
  // Reached only by a value outside the enumerators, which is reported as a failure.
  return "failed";
}

std::string to_json(const RunResponse& response) {
  std::string out = "{\"run_id\":";
  util::append_json_string(out, response.run_id);
  out += ",\"status\":";
  util::append_json_string(out, status_name(response.status));
  out += ",\"completed_steps\":" + std::to_string(response.completed_steps);
  out += ",\"failed_step\":";
  // The member is written even when no step failed, as null, so the set of keys stays the same.
  out += response.failed_step ? std::to_string(*response.failed_step) : "null";
  out += '}';
  return out;
}

}  // namespace tarq::workflow::engine
