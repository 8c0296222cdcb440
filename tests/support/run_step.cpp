#include "support/run_step.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <exception>
#include <optional>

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
  // The context runs until no work is left rather than being stopped when the step ends:
  // a blocking-pool thread may still hold the context's executor for a moment after it
  // handed the result back, and the context must outlive that.
  boost::asio::io_context io;
  std::optional<StepResult> result;
  std::exception_ptr error;
  boost::asio::co_spawn(io, step.run(context), [&](std::exception_ptr e, StepResult r) {
    error = e;
    if (!e)
      result = std::move(r);
  });
  io.run();
  if (error)
    std::rethrow_exception(error);
  return std::move(*result);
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
