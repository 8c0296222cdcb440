#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "workflow/steps/step.hpp"

namespace tarq::test {

// Builds `kind` from `params` through the agent's step registry.
std::unique_ptr<workflow::steps::Step> build_step(std::string_view kind,
                                                  const nlohmann::json& params);

// The message of the build failure, or "built" when the step builds.
std::string build_failure(std::string_view kind, const nlohmann::json& params);

// Runs one attempt of `step` to completion; rethrows its error.
workflow::steps::StepResult run_step(workflow::steps::Step& step,
                                     workflow::steps::RunContext& context);

// The output of an attempt that must succeed without halting.
nlohmann::json step_output(workflow::steps::Step& step, workflow::steps::RunContext& context);

// The error text (chain joined by ": ") of an attempt that must fail.
std::string step_failure(workflow::steps::Step& step, workflow::steps::RunContext& context);

}  // namespace tarq::test
