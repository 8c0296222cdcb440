#pragma once

#include "util/log.hpp"

namespace tarq::workflow::steps {

// The one log target of the workflow steps.
inline constexpr log::Logger kLog("tarq_agent::workflow::steps");

}  // namespace tarq::workflow::steps
