#include "support/run_step.hpp"

#include <gtest/gtest.h>

#include "support/run_async.hpp"
#include "workflow/steps/registry.hpp"

namespace tarq::test {
using workflow::steps::RunContext;
using workflow::steps::Step;
using workflow::steps::StepResult;

std::unique_ptr<Step> build_step(std::string_view kind, const nlohmann::json& params) {
  static const auto registry = workflow::steps::new_step_registry();
  return registry.build(kind, params);
}

std::string build_failure(std::string_view kind, const nlohmann::json& params) {
  try {
    build_step(kind, params);
  } catch (const std::exception& error) {
    return error.what();
  }
  return "built";
}

StepResult run_step(Step& step, RunContext& context) {
  return run_async(step.run(context));
}

nlohmann::json step_output(Step& step, RunContext& context) {
  auto result = run_step(step, context);
  if (const auto* halt = std::get_if<workflow::steps::Halt>(&result)) {
    ADD_FAILURE() << "halted: " << halt->reason;
    return nullptr;
  }
  return std::get<nlohmann::json>(std::move(result));
}

std::string step_failure(Step& step, RunContext& context) {
  try {
    run_step(step, context);
  } catch (const std::exception& error) {
    return error.what();
  }
  return "no failure";
}

}  // namespace tarq::test
