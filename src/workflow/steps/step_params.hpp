#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

#include "util/json/record.hpp"

namespace tarq::workflow::steps {

// Reads a kind's `params` into the fields bound to `record`; a failure reads
// "parse <kind> params: …".
void read_step_params(std::string_view kind, const util::json::Record& record,
                      const nlohmann::json& params);

}  // namespace tarq::workflow::steps
