#pragma once

#include "util/log.hpp"

namespace tarq::workflow::triggers {

// The one log target of the triggers.
inline constexpr log::Logger kLog("tarq_agent::workflow::triggers");

}  // namespace tarq::workflow::triggers
