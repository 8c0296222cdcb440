#ifdef _WIN32

#include "platform/child_descriptors.hpp"

namespace tarq::platform {

void close_descriptors_except(std::vector<int>&) noexcept {}

}  // namespace tarq::platform

#endif
