#pragma once

#include <cstdint>
#include <span>

namespace tarq::crypto {

// Fills `out` from the operating system's random source; throws `Error` if it fails.
void fill_random(std::span<std::uint8_t> out);

}  // namespace tarq::crypto
