#include "settings/version.hpp"

namespace tarq::settings {

// TARQ_VERSION is defined for this file alone, so a version change rebuilds one object.
const std::string_view kVersion = TARQ_VERSION;

}  // namespace tarq::settings
