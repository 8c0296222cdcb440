#ifndef _WIN32

#include <unistd.h>

#include <algorithm>
#include <climits>

#include "platform/child_descriptors.hpp"

namespace tarq::platform {

void close_descriptors_except(std::vector<int>& keep) noexcept {
  std::sort(keep.begin(), keep.end());
  int next = 3;
  for (const int fd : keep) {
    if (fd > next) {
      ::close_range(static_cast<unsigned>(next), static_cast<unsigned>(fd - 1), 0);
    }
    next = std::max(next, fd + 1);
  }
  ::close_range(static_cast<unsigned>(next), UINT_MAX, 0);
}

}  // namespace tarq::platform

#endif
