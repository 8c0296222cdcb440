#include "workflow/steps/registry.hpp"

#include "util/error.hpp"
#include "workflow/steps/encrypt.hpp"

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
  // Each kind adds its line here as it lands.
  registry.register_kind("encrypt", build_encrypt_step);
  return registry;
}

}  // namespace tarq::workflow::steps
