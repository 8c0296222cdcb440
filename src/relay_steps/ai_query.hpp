#pragma once

#include <memory>
#include <nlohmann/json.hpp>

#include "api/relay_client.hpp"
#include "workflow/steps/step.hpp"

namespace tarq::relay_steps {

// Renders `prompt` (and `system`) from the run variables, asks the relay's AI service and
// writes the answer's value to `output_var` and its text to `output_var` + "_text". An
// answer that says it failed (ok false) fails the step and writes nothing. Throws `Error`
// for params that do not read, a blank prompt or a mode other than text, boolean or json.
std::unique_ptr<workflow::steps::Step> build_ai_query_step(
    std::shared_ptr<const api::RelayClient> relay, const nlohmann::json& params);

}  // namespace tarq::relay_steps
