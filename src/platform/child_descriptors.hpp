#pragma once

#include <vector>

namespace tarq::platform {

// For a freshly forked child, before it runs the new program: closes every descriptor
// above standard error that is not in `keep` (sorted in place), so that the program
// inherits none of the agent's sockets and files. Async-signal-safe. Windows children
// inherit only the handles that are passed on, so there it does nothing.
void close_descriptors_except(std::vector<int>& keep) noexcept;

}  // namespace tarq::platform
