#pragma once

#include "util/log.hpp"

namespace tarq::main {

// The one log target of the agent's boot.
inline constexpr log::Logger kLog("tarq_agent::main");

}  // namespace tarq::main
