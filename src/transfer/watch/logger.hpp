#pragma once

#include "util/log.hpp"

namespace tarq::transfer::watch {

// The one log target of the watch folders.
inline constexpr log::Logger kLog("tarq_agent::transfer::watch");

}  // namespace tarq::transfer::watch
