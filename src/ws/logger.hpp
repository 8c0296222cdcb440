#pragma once

#include "util/log.hpp"

namespace tarq::ws {

// The one log target of the event stream.
inline constexpr log::Logger kLog("tarq_agent::ws");

}  // namespace tarq::ws
