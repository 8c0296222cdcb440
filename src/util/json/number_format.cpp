/*
 * Formats numbers as JSON text. Floats go through std::to_chars for the shortest digits that read
 * back to the same value, then append_layout places the decimal point and picks plain or exponent
 * notation by two limits set per type. Float values must be finite, since the layout relies on an
 * exponent in the text.
 */
#include "util/json/number_format.hpp"

#include <charconv>
#include <cstdlib>
#include <string_view>

namespace tarq::util::json {
namespace {

// Lays out the scientific text of std::to_chars ("-1.5e-07") by the rules in the header.
void append_layout(std::string& out, std::string_view scientific, int max_power,
                   int min_power_exclusive) {
  if (scientific.front() == '-') {
    out.push_back('-');
    scientific.remove_prefix(1);
  }
  const auto e = scientific.find('e');
  char digits[32];
  int n = 0;
  for (const char c : scientific.substr(0, e)) {
    if (c != '.')
      digits[n++] = c;
  }
  int exponent = 0;
  const auto exponent_text = scientific.substr(e + 1);
  // from_chars accepts a minus sign but no plus, so a plus is skipped.
  std::from_chars(exponent_text.data() + (exponent_text.front() == '+' ? 1 : 0),
                  exponent_text.data() + exponent_text.size(), exponent);
  // The value is the digits times 10^k, and the point falls after p digits: 12.34 has digits 1234,
  // k = -2, p = 2.
  const int k = exponent - n + 1;
  const int p = n + k;

  // 1.2e+03 has k = 2, p = 4 and becomes 1200.0.
  if (k >= 0 && p <= max_power) {
    out.append(digits, n);
    out.append(static_cast<std::size_t>(k), '0');
    out += ".0";
  } else if (0 < p && p <= max_power) {
    out.append(digits, p);
    out.push_back('.');
    out.append(digits + p, n - p);
  } else if (min_power_exclusive < p && p <= 0) {
    // 0.0015 has p = -2, so two zeros follow the point.
    out += "0.";
    out.append(static_cast<std::size_t>(-p), '0');
    out.append(digits, n);
  } else {
    out.push_back(digits[0]);
    if (n > 1) {
      out.push_back('.');
      out.append(digits + 1, n - 1);
    }
    out.push_back('e');
    char exponent_digits[8];
    const auto end =
        std::to_chars(exponent_digits, exponent_digits + sizeof exponent_digits, p - 1);
    out.append(exponent_digits, end.ptr);
  }
}

// Keeps the value's own type: 0.1f gives 0.1, but widened to double it would give
// 0.10000000149011612.
template <class Float>
void append_float(std::string& out, Float value, int max_power, int min_power_exclusive) {
  char text[64];
  const auto end = std::to_chars(text, text + sizeof text, value, std::chars_format::scientific);
  append_layout(out, std::string_view(text, end.ptr - text), max_power, min_power_exclusive);
}

}  // namespace

void append_unsigned(std::string& out, std::uint64_t value) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value);
  out.append(digits, end.ptr);
}

void append_float64(std::string& out, double value) {
  // 1e15 (p = 16) is written in full and 1e16 is not; 0.00001 (p = -4) stays plain and 0.000001
  // becomes 1e-6.
  append_float(out, value, 16, -5);
}

void append_float32(std::string& out, float value) {
  append_float(out, value, 13, -6);
}

}  // namespace tarq::util::json
