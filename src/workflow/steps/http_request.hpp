#pragma once

#include <memory>
#include <nlohmann/json.hpp>

#include "workflow/steps/step.hpp"

namespace tarq::workflow::steps {

// The http_request kind: one HTTP request; the response (status, headers, the body cut to
// `max_body_bytes`) goes into the run variable `output_var`.
std::unique_ptr<Step> build_http_request_step(const nlohmann::json& params);

}  // namespace tarq::workflow::steps
