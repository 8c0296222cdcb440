#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>

namespace tarq::workflow::steps {

// The longest wait a step sets. Longer ones are treated as this long: past a century the
// difference cannot show, and a deadline stays inside the clocks' range (the steady
// clock's nanoseconds overflow after about 292 years).
constexpr std::uint64_t kLongestWaitSeconds = 100ull * 365 * 24 * 60 * 60;

constexpr std::chrono::seconds bounded_seconds(std::uint64_t seconds) {
  return std::chrono::seconds(std::min(seconds, kLongestWaitSeconds));
}

}  // namespace tarq::workflow::steps
