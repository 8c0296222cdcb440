/*
 * Returns the name unchanged, as Windows naming rules do not apply here.
 */
#ifndef _WIN32

#include "platform/saved_file_name.hpp"

namespace tarq::platform {

std::string saved_file_name_for_this_system(std::string name) {
  return name;
}

}  // namespace tarq::platform

#endif  // _WIN32
