#pragma once

#include <cstddef>
#include <string>

#include "workflow/workflow_config.hpp"

namespace tarq::workflow::runtime {

// One row of the workflow listing.
struct WorkflowSummary {
  std::string id;
  std::string name;
  std::string description;
  std::size_t step_count = 0;
  bool requires_signature = false;
  bool signed_ = false;  // carries a signature, valid or not ("signed")
};

WorkflowSummary summarize(const WorkflowConfig& workflow);

// Compact JSON in declaration order.
std::string to_json(const WorkflowSummary& summary);

}  // namespace tarq::workflow::runtime
