#pragma once

#include <string_view>

namespace tarq::settings {

// The agent's version ("0.1.0"), taken from the build's project version.
extern const std::string_view kVersion;

}  // namespace tarq::settings
