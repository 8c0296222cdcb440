/*
 * Maps a present value to setenv, overwriting an old one, and nullopt to unsetenv; an empty string
 * leaves the variable set.
 */
#include "support/environment.hpp"

#include <cstdlib>
#include <stdexcept>

namespace tarq::test {

void set_environment_variable(const std::string& name, const std::optional<std::string>& value) {
  const int status = value ? ::setenv(name.c_str(), value->c_str(), 1) : ::unsetenv(name.c_str());
  if (status != 0)
    throw std::runtime_error("set environment variable " + name);
}

}  // namespace tarq::test
