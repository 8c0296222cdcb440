#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "api/relay_client.hpp"
#include "workflow/steps/registry.hpp"
#include "workflow/steps/step.hpp"

namespace tarq::relay_steps {

// Sends every file of the list in `input_var` to one agent, one at a time, and writes one
// result entry per file to `output_var`; fails only when a non-empty list delivered
// nothing.
std::unique_ptr<workflow::steps::Step> build_send_step(
    std::shared_ptr<const api::RelayClient> relay, std::string own_agent_id,
    const nlohmann::json& params);

// Sends every file of the list in `input_var` to each agent of `recipient_agent_ids`, one
// (file, recipient) pair at a time, and writes one result entry per pair to `output_var`;
// fails only when pairs were due and none was delivered. Throws "fan_out_send:
// recipient_agent_ids must be non-empty" for an empty recipient list.
std::unique_ptr<workflow::steps::Step> build_fan_out_send_step(
    std::shared_ptr<const api::RelayClient> relay, std::string own_agent_id,
    const nlohmann::json& params);

// Registers "send" and then "fan_out_send", each holding the relay client and the agent's
// own id.
void register_send_steps(workflow::steps::StepRegistry& registry,
                         std::shared_ptr<const api::RelayClient> relay,
                         const std::string& own_agent_id);

}  // namespace tarq::relay_steps
