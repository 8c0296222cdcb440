/*
 * Collects the non-empty proxy variables of the environment, then lets the system's settings fill
 * the gaps, judging proxies and exemptions separately.
 */
#include "platform/proxy_environment.hpp"

#include "platform/environment_variable.hpp"

namespace tarq::platform {

std::map<std::string, std::string> proxy_environment() {
  std::map<std::string, std::string> variables;
  for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy",
                           "ALL_PROXY", "no_proxy", "NO_PROXY"}) {
    if (auto value = environment_variable(name); value && !value->empty())
      variables.emplace(name, std::move(*value));
  }
  // With only no_proxy and NO_PROXY set, 2 > 2 is false, so the system's proxy is used. Both flags
  // are fixed before the loop below adds entries.
  const bool names_proxy =
      variables.size() > (variables.count("no_proxy") + variables.count("NO_PROXY"));
  const bool names_exemptions = variables.contains("no_proxy") || variables.contains("NO_PROXY");
  for (auto& [name, value] : native::system_proxy_variables()) {
    const bool exemptions = name == "no_proxy";
    if (exemptions ? !names_exemptions : !names_proxy)
      variables.emplace(name, std::move(value));
  }
  return variables;
}

}  // namespace tarq::platform
