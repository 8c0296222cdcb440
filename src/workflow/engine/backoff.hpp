#pragma once

#include <cstdint>

#include "workflow/workflow_config.hpp"

namespace tarq::workflow::engine {

// The wait in milliseconds before attempt `failed_attempt + 1` (`failed_attempt` ≥ 1).
// Exponential: initial × 2^min(n−1, 20), capped at max (also on overflow), then
// lengthened by a jitter share r = draw × jitter with `draw` in [0, 1), saturating.
// A jitter that is zero, negative or not finite adds nothing.
std::uint64_t backoff_delay_ms(const Backoff& backoff, unsigned failed_attempt, float draw);

}  // namespace tarq::workflow::engine
