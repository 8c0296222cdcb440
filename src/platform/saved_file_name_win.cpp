/*
 * Passes the name through windows_safe_file_name() with its default length limit.
 */
#ifdef _WIN32

#include "platform/saved_file_name.hpp"

namespace tarq::platform {

std::string saved_file_name_for_this_system(std::string name) {
  return windows_safe_file_name(name);
}

}  // namespace tarq::platform

#endif  // _WIN32
