#pragma once

#include "util/log.hpp"

namespace tarq::transfer::receive {

// The one log target of receiving files.
inline constexpr log::Logger kLog("tarq_agent::transfer::receive");

}  // namespace tarq::transfer::receive
