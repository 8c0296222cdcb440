#pragma once

#include <boost/asio/awaitable.hpp>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <variant>

namespace tarq::workflow::steps {

// What one run carries from step to step. Variables live only in memory for the run.
struct RunContext {
  std::string workflow_id;
  std::string run_id;
  std::map<std::string, nlohmann::json> vars;
};

// A step's request to end the run normally with `reason`.
struct Halt {
  std::string reason;
};

// A successful step: its output value, or a halt.
using StepResult = std::variant<nlohmann::json, Halt>;

// One built step of one run, reused for every attempt of that step. A failed attempt
// throws `tarq::Error`; the engine retries by the step's policy without rebuilding.
class Step {
 public:
  virtual ~Step() = default;
  virtual boost::asio::awaitable<StepResult> run(RunContext& context) = 0;
};

}  // namespace tarq::workflow::steps
