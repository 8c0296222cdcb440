/*
 * Registers the "ai_query" kind with a builder that captures the relay pointer by value, so the
 * client lives at least as long as that builder.
 */
#include "relay_steps/relay_steps.hpp"

#include "relay_steps/ai_query.hpp"

namespace tarq::relay_steps {

void register_relay_steps(workflow::steps::StepRegistry& registry,
                          std::shared_ptr<const api::RelayClient> relay,
                          [[maybe_unused]] std::string agent_id) {
  registry.register_kind("ai_query", [relay](const nlohmann::json& params) {
    return build_ai_query_step(relay, params);
  });
}

}  // namespace tarq::relay_steps
