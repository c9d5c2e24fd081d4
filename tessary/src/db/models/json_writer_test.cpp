/*
 * Checks the writer's output byte for byte: the f32 and f64 switch between positional and exponent
 * forms at their own thresholds, non-finite values become null, strings are escaped, and a large
 * spread of float bit patterns reads back through strtof and strtod to the same value. The helpers
 * call the free append functions on fresh strings, so each case sees only its own output.
 */
#include "json_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace tessary::db::models {
namespace {

std::string f32_text(float value) {
  std::string out;
  append_f32(out, value);
  return out;
}
std::string f64_text(double value) {
  std::string out;
  append_f64(out, value);
  return out;
}

TEST(json_writer, writes_f32_positionally_inside_its_range_and_with_an_exponent_outside) {
  // The pairs straddle each threshold: 1e-6f is positional but 9.9e-7f takes an exponent, and
  // 1e12f is positional but 1e13f is not. Positional forms always keep a digit after the point
  // ("30.0"), while exponent forms drop a lone ".0" ("1e-7", not "1.0e-7").
  const std::pair<float, std::string_view> cases[] = {
      {0.0f, "0.0"},
      {-0.0f, "-0.0"},
      {1.0f, "1.0"},
      {30.0f, "30.0"},
      {0.25f, "0.25"},
      {1234.5f, "1234.5"},
      {0.001f, "0.001"},
      {0.1f, "0.1"},
      {1e-6f, "0.000001"},
      {9.9e-7f, "9.9e-7"},
      {1e-7f, "1e-7"},
      {1.5e-7f, "1.5e-7"},
      {1e12f, "1000000000000.0"},
      {1e13f, "1e13"},
      {-2.5e13f, "-2.5e13"},
      {3.4028235e38f, "3.4028235e38"},
      {std::numeric_limits<float>::denorm_min(), "1e-45"},
      {std::numeric_limits<float>::quiet_NaN(), "null"},
      {std::numeric_limits<float>::infinity(), "null"},
      {-std::numeric_limits<float>::infinity(), "null"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(f32_text(value), text) << text;
}

TEST(json_writer, writes_f64_with_its_own_thresholds) {
  // The f64 bounds sit one decade further out than the f32 ones: 1e-5 and 1e15 stay positional,
  // while 9.99e-6 and 1e16 take exponents.
  const std::pair<double, std::string_view> cases[] = {
      {2.0, "2.0"},
      {0.1, "0.1"},
      {1e-5, "0.00001"},
      {9.99e-6, "9.99e-6"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e16"},
      {1e20, "1e20"},
      {-1.25e-300, "-1.25e-300"},
      {1.7976931348623157e308, "1.7976931348623157e308"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(f64_text(value), text) << text;
}

TEST(json_writer, escapes_only_quotes_reverse_solidus_and_control_characters) {
  JsonWriter writer;
  writer.string(std::string("\"\\/\b\t\n\f\r\x01\x1f\x7f \xc3\xa9 C:\\a b.mp4") + '\0');
  EXPECT_EQ(writer.take(), "\"\\\"\\\\/\\b\\t\\n\\f\\r\\u0001\\u001f\x7f \xc3\xa9 C:\\\\a b.mp4\\u0000\"");
}

TEST(json_writer, shortest_forms_read_back_to_the_same_binary_value) {
  // A spread of magnitudes and mantissas across both precisions.
  std::uint32_t seed = 12345;
  for (int i = 0; i < 20000; ++i) {
    // A multiply-add step wrapping modulo 2^32, so the sequence repeats from run to run and
    // failures can be reproduced.
    seed = seed * 1664525u + 1013904223u;
    float f;
    // Treating the raw bits as a float reaches every exponent and mantissa, subnormals included.
    std::memcpy(&f, &seed, sizeof f);
    // NaN and infinity are written as null, which cannot parse back, so they are left out.
    if (!std::isfinite(f)) continue;
    const std::string text = f32_text(f);
    EXPECT_EQ(std::strtof(text.c_str(), nullptr), f) << text;
    // The multiplier adds low-order bits a float cannot hold, so the f64 form is tested with
    // mantissas longer than 24 bits.
    const double d = static_cast<double>(f) * 1.000000000123;
    const std::string wide = f64_text(d);
    EXPECT_EQ(std::strtod(wide.c_str(), nullptr), d) << wide;
  }
}

}  // namespace
}  // namespace tessary::db::models
