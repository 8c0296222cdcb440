#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <functional>
#include <span>

namespace tarq::workflow::engine {

// What runs take from the world outside the program: the wall clock, randomness and
// waiting. Tests pin them; the agent uses `system_run_sources()`.
struct RunSources {
  // Milliseconds since the Unix epoch; 0 for a clock before it.
  std::function<std::uint64_t()> now_ms;
  // Cryptographically strong bytes (run ids, jitter).
  std::function<void(std::span<std::uint8_t>)> random_bytes;
  // Suspends the caller for `ms` milliseconds without holding a thread.
  std::function<boost::asio::awaitable<void>(std::uint64_t ms)> sleep_ms;
};

RunSources system_run_sources();

}  // namespace tarq::workflow::engine
