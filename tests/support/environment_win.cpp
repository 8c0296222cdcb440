#include "support/environment.hpp"

#include <cstdlib>
#include <stdexcept>

namespace tarq::test {

// MinGW's runtime has no setenv; an empty value removes the variable.
void set_environment_variable(const std::string& name, const std::optional<std::string>& value) {
  if (::_putenv_s(name.c_str(), value ? value->c_str() : "") != 0)
    throw std::runtime_error("set environment variable " + name);
}

}  // namespace tarq::test
