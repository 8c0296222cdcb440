#pragma once

#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "net/proxy.hpp"
#include "workflow/steps/step.hpp"

namespace tarq::workflow::steps {

// Reads `params` into the kind's record, checks it and prepares the step; throws
// `tarq::Error` ("parse <kind> params: …" or the kind's own check message).
using StepBuilder = std::function<std::unique_ptr<Step>(const nlohmann::json& params)>;

// Kind name (exact, case-sensitive) → builder. Filled at boot, read-only afterwards.
class StepRegistry {
 public:
  // Inserts `builder`, replacing one already registered under `kind`.
  void register_kind(std::string kind, StepBuilder builder);

  // Throws "no step builder registered for kind `<kind>`" for an unknown kind, else
  // whatever the builder throws.
  std::unique_ptr<Step> build(std::string_view kind, const nlohmann::json& params) const;

  bool contains(std::string_view kind) const { return builders_.find(kind) != builders_.end(); }

 private:
  std::map<std::string, StepBuilder, std::less<>> builders_;
};

// The kinds that need nothing from the relay. The ones that call outside URLs go through
// `proxies`, as the relay calls do.
StepRegistry new_step_registry(const net::ProxySettings& proxies = {});

}  // namespace tarq::workflow::steps
