#pragma once

#include <memory>
#include <nlohmann/json.hpp>

#include "workflow/steps/step.hpp"

namespace tarq::workflow::steps {

// The exec_command kind: starts a program without a shell, captures its exit code and
// both output streams into the run variable `output_var`.
std::unique_ptr<Step> build_exec_command_step(const nlohmann::json& params);

}  // namespace tarq::workflow::steps
