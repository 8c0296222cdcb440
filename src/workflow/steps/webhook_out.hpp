#pragma once

#include <memory>
#include <nlohmann/json.hpp>

#include "workflow/steps/step.hpp"

namespace tarq::workflow::steps {

// The webhook_out kind: sends a JSON notice (by default the run's identity and variables)
// and records the answer in the run variable `output_var`.
std::unique_ptr<Step> build_webhook_out_step(const nlohmann::json& params);

}  // namespace tarq::workflow::steps
