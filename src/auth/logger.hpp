#pragma once

#include "util/log.hpp"

namespace tarq::auth {

// The one log target of the device link and its code.
inline constexpr log::Logger kLog("tarq_agent::auth");

}  // namespace tarq::auth
