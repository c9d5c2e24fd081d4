/*
 * Checks the debug and shortest float forms against expected text, for single and double precision
 * and for caller-given exponent bounds.
 */
#include "diag/float_text.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace diag {
namespace {

// Two overloads, so each case reaches the float or the double form by its own type.
std::string debug_of(float value) {
  std::string out;
  append_debug_float(out, value);
  return out;
}

std::string debug_of(double value) {
  std::string out;
  append_debug_float(out, value);
  return out;
}

// Single-precision cases show the float's own shortest digits, with zeros filling the places past
// them, so 4294967296 prints as 4294967300.0 and 123456789 as 123456790.0.
TEST(debug_float, writes_single_precision_values_with_their_shortest_digits_placed) {
  const struct {
    float value;
    const char* expected;
  } cases[] = {
      {0.0f, "0.0"},
      {-0.0f, "-0.0"},
      {1.0f, "1.0"},
      {-1.0f, "-1.0"},
      {0.25f, "0.25"},
      {480.0f, "480.0"},
      {0.0001f, "0.0001"},
      {1e-5f, "1e-5"},
      {2.5e-7f, "2.5e-7"},
      {1e16f, "1e16"},
      {std::numeric_limits<float>::max(), "3.4028235e38"},
      {0.1f, "0.1"},
      {29.97f, "29.97"},
      {1e15f, "1000000000000000.0"},
      {7e10f, "70000000000.0"},
      {4294967296.0f, "4294967300.0"},
      {16777216.0f, "16777216.0"},
      {123456789.0f, "123456790.0"},
      {9.999999e15f, "9999999000000000.0"},
      {std::numeric_limits<float>::quiet_NaN(), "NaN"},
      {std::numeric_limits<float>::infinity(), "inf"},
      {-std::numeric_limits<float>::infinity(), "-inf"},
  };
  for (const auto& c : cases) EXPECT_EQ(debug_of(c.value), c.expected) << c.expected;
}

// As doubles the same values keep more digits: 4294967296.0 prints exactly, and max needs
// seventeen significant digits.
TEST(debug_float, writes_double_precision_values_at_their_own_precision) {
  const struct {
    double value;
    const char* expected;
  } cases[] = {
      {0.1, "0.1"},
      {1e15, "1000000000000000.0"},
      {4294967296.0, "4294967296.0"},
      {1e16, "1e16"},
      {1e-5, "1e-5"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e308"},
      {-0.0, "-0.0"},
  };
  for (const auto& c : cases) EXPECT_EQ(debug_of(c.value), c.expected) << c.expected;
}

TEST(shortest_float, places_the_digits_by_the_given_exponent_bounds) {
  // With bounds of -6 and 12, 1e-6 and 1e12 stay positional, while 1e-7 and 1e13 switch to
  // scientific form.
  const Notation json_f32{-6, 12};
  const struct {
    float value;
    const char* expected;
  } cases[] = {
      {1e-6f, "0.000001"}, {1e-7f, "1e-7"},     {1e12f, "1000000000000.0"},
      {1e13f, "1e13"},     {1.5e-7f, "1.5e-7"}, {1234.5f, "1234.5"},
  };
  for (const auto& c : cases) {
    std::string out;
    append_shortest(out, c.value, json_f32);
    EXPECT_EQ(out, c.expected);
  }
}

}  // namespace
}  // namespace diag
