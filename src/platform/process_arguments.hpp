#pragma once

#include <string>
#include <vector>

namespace tarq::platform {

// The process's arguments without the program name, as UTF-8 text. On Windows they are
// read from the wide command line, since `argv` holds them in the ANSI code page there.
std::vector<std::string> process_arguments(int argc, char** argv);

}  // namespace tarq::platform
