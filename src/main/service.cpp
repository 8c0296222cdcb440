/*
 * Passes service registration and removal to the platform layer, describing the service by the
 * default relay's host, not a configured one.
 */
#include "main/service.hpp"

#include "net/url.hpp"
#include "platform/service_manager.hpp"
#include "settings/config.hpp"

namespace tarq::main {

std::string install_service() {
  const std::string relay_host = net::parse_target(settings::kDefaultRelayUrl).host;
  return platform::install_service("TARQ Managed File Transfer agent \u2014 see " + relay_host);
}

std::string uninstall_service() {
  return platform::uninstall_service();
}

}  // namespace tarq::main
