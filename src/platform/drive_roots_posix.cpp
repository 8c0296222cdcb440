#ifndef _WIN32

#include "platform/drive_roots.hpp"

namespace tarq::platform {

std::vector<char> drive_letters() {
  return {};
}

}  // namespace tarq::platform

#endif
