/*
 * Copies the words after the program name; argc must be at least 1.
 */
#ifndef _WIN32

#include "platform/process_arguments.hpp"

namespace tarq::platform {

std::vector<std::string> process_arguments(int argc, char** argv) {
  return std::vector<std::string>(argv + 1, argv + argc);
}

}  // namespace tarq::platform

#endif
