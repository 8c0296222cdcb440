#pragma once

#include <cstdint>
#include <string>

namespace tarq::util::json {

// Appends `value` in plain decimal.
void append_unsigned(std::string& out, std::uint64_t value);

// Appends the shortest decimal that reads back as the same finite 64-bit float, laid out
// by its digits d (n of them) and the power p = n + k of the value d × 10^k:
//   p ≤ 16 and no fraction  → digits, zeros, ".0"   (1e15 → "1000000000000000.0", 0 → "0.0")
//   0 < p ≤ 16              → "12.34"
//   -5 < p ≤ 0              → "0.001234"
//   otherwise               → "1e16", "1e-7", "1.5e-7", "1.234e33"
// A negative value (also -0.0) gets a "-" in front.
void append_float64(std::string& out, double value);

// The same for a 32-bit float, with its own shortest digits and the bounds 13 and -6
// instead of 16 and -5 (0.2f → "0.2").
void append_float32(std::string& out, float value);

}  // namespace tarq::util::json
