#ifndef _WIN32

#include "platform/standard_streams.hpp"

namespace tarq::platform {

// POSIX streams never translate line ends.
void use_binary_standard_streams() {}

}  // namespace tarq::platform

#endif  // _WIN32
