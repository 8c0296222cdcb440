#pragma once

#include <span>
#include <string>

namespace tarq::main {

// Performs the action the arguments name and returns the process exit status.
int run_entry(std::span<const std::string> args);

}  // namespace tarq::main
