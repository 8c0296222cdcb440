#pragma once

#include <chrono>
#include <cstdint>

namespace tarq::util {

// Milliseconds since the Unix epoch by the system clock; 0 while the clock is set before it.
inline std::uint64_t unix_now_ms() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

}  // namespace tarq::util
