#include "workflow/steps/registry.hpp"

#include "base/error.hpp"
#include "workflow/steps/approval_gate.hpp"
#include "workflow/steps/archive.hpp"
#include "workflow/steps/collect.hpp"
#include "workflow/steps/condition.hpp"
#include "workflow/steps/encrypt.hpp"
#include "workflow/steps/exec_command.hpp"
#include "workflow/steps/filter.hpp"
#include "workflow/steps/http_request.hpp"
#include "workflow/steps/local_copy.hpp"
#include "workflow/steps/local_move.hpp"
#include "workflow/steps/notify.hpp"
#include "workflow/steps/webhook_out.hpp"

namespace tarq::workflow::steps {

void StepRegistry::register_kind(std::string kind, StepBuilder builder) {
  builders_.insert_or_assign(std::move(kind), std::move(builder));
}

std::unique_ptr<Step> StepRegistry::build(std::string_view kind,
                                          const nlohmann::json& params) const {
  const auto found = builders_.find(kind);
  if (found == builders_.end()) {
    throw Error("no step builder registered for kind `" + std::string(kind) + "`");
  }
  return found->second(params);
}

StepRegistry new_step_registry() {
  StepRegistry registry;
  // Registration order: notify, archive, collect, filter, encrypt, condition,
  // approval_gate, exec_command, http_request, local_move, local_copy, webhook_out.
  registry.register_kind("notify", build_notify_step);
  registry.register_kind("archive", build_archive_step);
  registry.register_kind("collect", build_collect_step);
  registry.register_kind("filter", build_filter_step);
  registry.register_kind("encrypt", build_encrypt_step);
  registry.register_kind("condition", build_condition_step);
  registry.register_kind("approval_gate", build_approval_gate_step);
  registry.register_kind("exec_command", build_exec_command_step);
  registry.register_kind("http_request", build_http_request_step);
  registry.register_kind("local_move", build_local_move_step);
  registry.register_kind("local_copy", build_local_copy_step);
  registry.register_kind("webhook_out", build_webhook_out_step);
  return registry;
}

void register_relay_steps(StepRegistry& /*registry*/, std::shared_ptr<api::RelayClient> /*relay*/,
                          const std::string& /*agent_id*/) {
  // Registration order: send, fan_out_send, ai_query. Each kind adds its line here as it
  // lands.
}

}  // namespace tarq::workflow::steps
