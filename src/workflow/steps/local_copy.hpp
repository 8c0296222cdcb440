#pragma once

#include <memory>
#include <nlohmann/json.hpp>

#include "workflow/steps/step.hpp"

namespace tarq::workflow::steps {

// Kind "local_copy": copies one file (`from` → `to`) or every file of the list in
// `input_var` into `to_dir`, writing one result entry per file to `output_var`.
std::unique_ptr<Step> build_local_copy_step(const nlohmann::json& params);

}  // namespace tarq::workflow::steps
