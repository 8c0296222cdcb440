/*
 * Reads a step's params through its record, adding the kind's name to the context of any failure.
 */
#include "workflow/steps/step_params.hpp"

#include <string>

#include "base/error.hpp"

namespace tarq::workflow::steps {

void read_step_params(std::string_view kind, const util::json::Record& record,
                      const nlohmann::json& params) {
  with_context("parse " + std::string(kind) + " params", [&] { record.read(params); });
}

}  // namespace tarq::workflow::steps
