#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "workflow/workflow_config.hpp"

namespace tarq::workflow {

// The indented document (cache files, the `sign` command): every member including the
// defaults, in declaration order with a tagged object's "type" first, two-space
// indentation, `jitter` as its shortest 32-bit decimal, no trailing newline. Reading it
// back gives an equal WorkflowConfig. Throws "path contains invalid UTF-8 characters".
std::string to_pretty_json(const WorkflowConfig& workflow);

// The same members as a generic value (keys in ascending byte order) with `jitter`
// widened to a 64-bit float (0.2 becomes 0.20000000298023224). Throws like to_pretty_json.
nlohmann::json to_json_value(const WorkflowConfig& workflow);

}  // namespace tarq::workflow
