#pragma once

namespace tarq::platform {

// Makes standard output and error write bytes as they are given. Windows' C runtime would
// turn each "\n" into "\r\n" in every printed line. Called first in main.
void use_binary_standard_streams();

}  // namespace tarq::platform
