#pragma once

#include <vector>

namespace tarq::platform {

// The drive letters from A to Z whose root folder ("C:\") exists, in that order. Empty on
// systems without drive letters.
std::vector<char> drive_letters();

}  // namespace tarq::platform
