#pragma once

#include <optional>
#include <string>

namespace tarq::test {

// Sets one environment variable of this process, or removes it for nullopt. Throws
// `std::runtime_error` naming the variable when the system refuses.
void set_environment_variable(const std::string& name, const std::optional<std::string>& value);

// Gives one variable a value (or removes it) for the life of the object, then puts back
// what was there before.
class ScopedVariable {
 public:
  ScopedVariable(std::string name, const std::optional<std::string>& value);
  ~ScopedVariable();
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  std::string name_;
  std::optional<std::string> previous_;
};

}  // namespace tarq::test
