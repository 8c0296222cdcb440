#pragma once

#include <boost/asio/awaitable.hpp>
#include <string>
#include <vector>

#include "workflow/workflow_config.hpp"

namespace tarq::workflow::runtime {

// One workflow the relay assigns to this device, as far as the catalogue needs it.
struct RelayWorkflow {
  std::string status;  // taken when empty or "active"
  WorkflowConfig config;
};

// The relay's list of workflows for this device; the relay client implements it.
class RelayWorkflowSource {
 public:
  virtual ~RelayWorkflowSource() = default;
  // Throws `Error` when the list cannot be fetched or read.
  virtual boost::asio::awaitable<std::vector<RelayWorkflow>> fetch_workflows() = 0;
};

}  // namespace tarq::workflow::runtime
