#pragma once

#include <memory>
#include <nlohmann/json.hpp>

#include "workflow/steps/step.hpp"

namespace tarq::workflow::steps {

// Kind "collect": lists the files of `from_dir` (see `scan_dir`) into `output_var`.
std::unique_ptr<Step> build_collect_step(const nlohmann::json& params);

}  // namespace tarq::workflow::steps
