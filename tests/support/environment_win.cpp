#include "support/environment.hpp"

#include <cstdlib>
#include <stdexcept>

#include "platform/wide_text.hpp"

namespace tarq::test {

// MinGW's runtime has no setenv; an empty value removes the variable. The wide call takes
// any Unicode text and keeps the process's own block in step with the runtime's copies.
void set_environment_variable(const std::string& name, const std::optional<std::string>& value) {
  const std::wstring wide_value = platform::wide_from_utf8(value.value_or(""));
  if (::_wputenv_s(platform::wide_from_utf8(name).c_str(), wide_value.c_str()) != 0)
    throw std::runtime_error("set environment variable " + name);
}

}  // namespace tarq::test
