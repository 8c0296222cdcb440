#include "workflow/engine/backoff.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <variant>

namespace tarq::workflow::engine {
namespace {

constexpr auto kMaxDelay = std::numeric_limits<std::uint64_t>::max();

std::uint64_t exponential_delay(const ExponentialBackoff& backoff, unsigned failed_attempt,
                                float draw) {
  const unsigned exponent = std::min(failed_attempt - 1, 20u);
  std::uint64_t delay = backoff.max_ms;
  if (backoff.initial_ms <= (kMaxDelay >> exponent)) {
    delay = std::min(backoff.initial_ms << exponent, backoff.max_ms);
  }
  // A jitter beyond the float range has no meaningful share; it is treated like none
  // rather than turning every retry into an endless wait.
  if (!(backoff.jitter > 0.0f) || !std::isfinite(backoff.jitter))
    return delay;
  float share = draw * backoff.jitter;
  if (share >= backoff.jitter)
    share = std::nextafter(backoff.jitter, 0.0f);
  const double lengthened = (1.0 + static_cast<double>(share)) * static_cast<double>(delay);
  // 2^64 is the first double past the range.
  if (lengthened >= 18446744073709551616.0)
    return kMaxDelay;
  return static_cast<std::uint64_t>(lengthened);
}

}  // namespace

std::uint64_t backoff_delay_ms(const Backoff& backoff, unsigned failed_attempt, float draw) {
  if (const auto* fixed = std::get_if<FixedBackoff>(&backoff))
    return fixed->ms;
  return exponential_delay(std::get<ExponentialBackoff>(backoff), failed_attempt, draw);
}

}  // namespace tarq::workflow::engine
