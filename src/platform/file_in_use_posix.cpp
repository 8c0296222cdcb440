/*
 * Answers no to whatever errno value it gets, without looking at it.
 */
#ifndef _WIN32

#include "platform/file_in_use.hpp"

namespace tarq::platform {

bool open_refused_for_now(int) {
  return false;
}

}  // namespace tarq::platform

#endif
