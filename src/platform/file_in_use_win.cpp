/*
 * Only EACCES counts as momentary; every other errno value gives false.
 */
#ifdef _WIN32

#include <cerrno>

#include "platform/file_in_use.hpp"

namespace tarq::platform {

bool open_refused_for_now(int error_number) {
  return error_number == EACCES;
}

}  // namespace tarq::platform

#endif
