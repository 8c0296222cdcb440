#pragma once

#include "util/log.hpp"

namespace tarq::local_api {

// The one log target of the local API.
inline constexpr log::Logger kLog("tarq_agent::local_api");

}  // namespace tarq::local_api
