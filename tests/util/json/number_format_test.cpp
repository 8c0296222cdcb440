/*
 * Checks the text that JSON numbers are written as: the shortest digits that identify the value,
 * laid out plainly or with an exponent depending on its size.
 */
#include "util/json/number_format.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace tarq::util::json {
namespace {

std::string float64(double value) {
  std::string out;
  append_float64(out, value);
  return out;
}

std::string float32(float value) {
  std::string out;
  append_float32(out, value);
  return out;
}

// The layout changes between 0.00001 and 1e-6 and between 1e15 and 1e16. 1234567890123456.7 comes
// out with .8 because the nearest double ends in .75, and one decimal is enough to identify it.
TEST(NumberFormat, LaysOutDoublesByTheirPower) {
  const std::pair<double, std::string_view> cases[] = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {1.0, "1.0"},
      {100.0, "100.0"},
      {12.34, "12.34"},
      {-12.34, "-12.34"},
      {0.001234, "0.001234"},
      {0.0001, "0.0001"},
      {0.00001, "0.00001"},
      {0.000001, "1e-6"},
      {1e-7, "1e-7"},
      {1.5e-7, "1.5e-7"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e16"},
      {1.5e16, "1.5e16"},
      {1234567890123456.7, "1234567890123456.8"},
      {1.234e33, "1.234e33"},
      {0.20000000298023224, "0.20000000298023224"},
      {static_cast<double>(0.2f), "0.20000000298023224"},
      {0.5, "0.5"},
      {18446744073709551616.0, "1.8446744073709552e19"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e308"},
      {5e-324, "5e-324"},
  };
  for (const auto& [value, text] : cases)
    EXPECT_EQ(float64(value), text);
}

// The same 0.2f that gives 0.20000000298023224 as a double needs only 0.2 here. The limits differ
// as well: 0.000001 and 1e12 are still written plainly, 1e-7 and 1e13 are not.
TEST(NumberFormat, LaysOutFloatsWithTheirOwnShortestDigits) {
  const std::pair<float, std::string_view> cases[] = {
      {0.2f, "0.2"},   {0.0f, "0.0"},
      {1.0f, "1.0"},   {0.000001f, "0.000001"},
      {1e-7f, "1e-7"}, {1e12f, "1000000000000.0"},
      {1e13f, "1e13"}, {3.4028235e38f, "3.4028235e38"},
  };
  for (const auto& [value, text] : cases)
    EXPECT_EQ(float32(value), text);
}

}  // namespace
}  // namespace tarq::util::json
