#include "support/environment.hpp"

#include <cstdlib>

namespace tarq::test {

std::optional<std::string> environment_variable(const std::string& name) {
  if (const char* value = std::getenv(name.c_str()))
    return std::string(value);
  return std::nullopt;
}

ScopedVariable::ScopedVariable(std::string name, const std::optional<std::string>& value)
    : name_(std::move(name)), previous_(environment_variable(name_)) {
  set_environment_variable(name_, value);
}

ScopedVariable::~ScopedVariable() {
  set_environment_variable(name_, previous_);
}

}  // namespace tarq::test
