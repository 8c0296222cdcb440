/*
 * Reads the variable's present value before replacing it; name_ is declared ahead of previous_
 * because the initialiser of previous_ uses it.
 */
#include "support/environment.hpp"

#include "platform/environment_variable.hpp"

namespace tarq::test {

ScopedVariable::ScopedVariable(std::string name, const std::optional<std::string>& value)
    : name_(std::move(name)), previous_(platform::environment_variable(name_.c_str())) {
  set_environment_variable(name_, value);
}

ScopedVariable::~ScopedVariable() {
  set_environment_variable(name_, previous_);
}

}  // namespace tarq::test
