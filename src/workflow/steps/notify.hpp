#pragma once

#include <memory>
#include <nlohmann/json.hpp>

#include "workflow/steps/step.hpp"

namespace tarq::workflow::steps {

// Kind "notify": logs "workflow notify" with the message and its channel ("log" when none
// is given). The channel is only a label; nothing is sent anywhere.
std::unique_ptr<Step> build_notify_step(const nlohmann::json& params);

}  // namespace tarq::workflow::steps
