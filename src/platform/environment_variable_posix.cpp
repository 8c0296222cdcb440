#ifndef _WIN32

#include <cstdlib>

#include "platform/environment_variable.hpp"

namespace tarq::platform {

std::optional<std::string> environment_variable(const char* name) {
  if (const char* value = std::getenv(name))
    return std::string(value);
  return std::nullopt;
}

}  // namespace tarq::platform

#endif
