/*
 * Returns an empty map, so proxy_environment() keeps just the environment's variables.
 */
#ifndef _WIN32

#include "platform/proxy_environment.hpp"

namespace tarq::platform::native {

std::map<std::string, std::string> system_proxy_variables() {
  return {};
}

}  // namespace tarq::platform::native

#endif
