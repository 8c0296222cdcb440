/*
 * Maps kind names to builders and creates steps through that map. Local kinds come from a fixed
 * table of plain functions, while the two that call outside URLs are registered as lambdas
 * carrying the proxy settings.
 */
#include "workflow/steps/registry.hpp"

#include "base/error.hpp"
#include "workflow/steps/kinds.hpp"

namespace tarq::workflow::steps {
namespace {

// `name` becomes the registry key; `build` is a plain function pointer, so these builders cannot
// carry settings.
struct LocalKind {
  const char* name;
  std::unique_ptr<Step> (*build)(const nlohmann::json& params);
};

// In their registration order.
constexpr LocalKind kLocalKinds[] = {
    {"notify", build_notify_step},
    {"archive", build_archive_step},
    {"collect", build_collect_step},
    {"filter", build_filter_step},
    {"encrypt", build_encrypt_step},
    {"condition", build_condition_step},
    {"approval_gate", build_approval_gate_step},
    {"exec_command", build_exec_command_step},
    {"local_move", build_local_move_step},
    {"local_copy", build_local_copy_step},
};

}  // namespace

void StepRegistry::register_kind(std::string kind, StepBuilder builder) {
  builders_.insert_or_assign(std::move(kind), std::move(builder));
}

std::unique_ptr<Step> StepRegistry::build(std::string_view kind,
                                          const nlohmann::json& params) const {
  // The map's transparent comparison lets a `string_view` be looked up without building a string.
  const auto found = builders_.find(kind);
  if (found == builders_.end()) {
    throw Error("no step builder registered for kind `" + std::string(kind) + "`");
  }
  return found->second(params);
}

StepRegistry new_step_registry(const net::ProxySettings& proxies) {
  StepRegistry registry;
  for (const auto& kind : kLocalKinds)
    registry.register_kind(kind.name, kind.build);
  // `proxies` is captured by value because the registry outlives this call and the argument may be
  // a temporary.
  registry.register_kind("http_request", [proxies](const nlohmann::json& params) {
    return build_proxied_http_request_step(params, proxies);
  });
  registry.register_kind("webhook_out", [proxies](const nlohmann::json& params) {
    return build_proxied_webhook_out_step(params, proxies);
  });
  return registry;
}

}  // namespace tarq::workflow::steps
