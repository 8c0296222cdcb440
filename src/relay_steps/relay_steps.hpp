#pragma once

#include <memory>
#include <string>

#include "api/relay_client.hpp"
#include "workflow/steps/registry.hpp"

namespace tarq::relay_steps {

// Adds the step kinds that need the relay to `registry`. The boot calls it only when the
// agent has a relay client and knows its own id `agent_id`; without it these kinds stay
// unknown.
void register_relay_steps(workflow::steps::StepRegistry& registry,
                          std::shared_ptr<const api::RelayClient> relay, std::string agent_id);

}  // namespace tarq::relay_steps
