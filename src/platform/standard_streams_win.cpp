/*
 * Switches stdout and stderr to binary mode, so the C runtime passes "\n" through unchanged.
 */
#ifdef _WIN32

#include <fcntl.h>
#include <io.h>

#include <cstdio>

#include "platform/standard_streams.hpp"

namespace tarq::platform {

void use_binary_standard_streams() {
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
}

}  // namespace tarq::platform

#endif  // _WIN32
