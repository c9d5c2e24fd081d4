/*
 * Writes floats and doubles with the fewest digits that read back to the same value. The digits
 * and exponent come from std::to_chars in scientific form, then are placed positionally when the
 * exponent lies within a Notation's bounds and in scientific form otherwise. The debug form adds
 * NaN and infinities and fixes the bounds.
 */
#include "diag/float_text.h"

#include <charconv>
#include <cmath>

namespace diag {
namespace {

// Positional from 1e-4 through 1e15: 0.0001 prints as 0.0001, but 1e-5 prints as 1e-5 and 1e16 as
// 1e16.
constexpr Notation DEBUG_NOTATION{-4, 15};

// The shortest round-trip digits of a positive finite value and the decimal
// exponent of the first of them, taken from the scientific form, which is
// shortest by definition; the fixed form of std::to_chars is not: it prints the
// binary value's exact integer digits.
struct Digits {
  char text[32];
  int length = 0;
  int exponent = 0;
};

template <class Float>
Digits shortest_digits(Float magnitude) {
  char scientific[64];
  const auto result =
      std::to_chars(scientific, scientific + sizeof scientific, magnitude, std::chars_format::scientific);
  Digits d;
  const char* p = scientific;
  for (; p < result.ptr && *p != 'e'; ++p) {
    if (*p != '.') d.text[d.length++] = *p;
  }
  const char* exponent = p + 1;
  // std::from_chars accepts no leading plus, so the exponent's '+' is stepped over.
  if (*exponent == '+') ++exponent;
  std::from_chars(exponent, result.ptr, d.exponent);
  while (d.length > 1 && d.text[d.length - 1] == '0') --d.length;
  return d;
}

void append_exponent(std::string& out, int exponent) {
  char text[8];
  const auto result = std::to_chars(text, text + sizeof text, exponent);
  out.append(text, result.ptr);
}

template <class Float>
void append_placed(std::string& out, Float value, Notation notation) {
  if (std::signbit(value)) out += '-';
  const Float magnitude = std::fabs(value);
  if (magnitude == 0) {
    out += "0.0";
    return;
  }
  const Digits d = shortest_digits(magnitude);
  const auto count = [](int n) { return static_cast<std::size_t>(n); };
  // Outside the bounds, digits 25 with exponent -7 give 2.5e-7.
  if (d.exponent < notation.lowest_positional || d.exponent > notation.highest_positional) {
    out += d.text[0];
    if (d.length > 1) {
      out += '.';
      out.append(d.text + 1, count(d.length - 1));
    }
    out += 'e';
    append_exponent(out, d.exponent);
    return;
  }
  // Digits 25 with exponent -2 give "0.", one zero and then 25, which is 0.025.
  if (d.exponent < 0) {
    out += "0.";
    out.append(count(-d.exponent - 1), '0');
    out.append(d.text, count(d.length));
    return;
  }
  const int integer_digits = d.exponent + 1;
  // Fewer digits than integer places are padded with zeros: 480 has digits 48 and exponent 2,
  // giving 48, one 0, then .0.
  if (d.length <= integer_digits) {
    out.append(d.text, count(d.length));
    out.append(count(integer_digits - d.length), '0');
    out += ".0";
    return;
  }
  // 29.97 has digits 2997 and exponent 1, giving two integer digits, the point, then 97.
  out.append(d.text, count(integer_digits));
  out += '.';
  out.append(d.text + integer_digits, count(d.length - integer_digits));
}

template <class Float>
void append_debug(std::string& out, Float value) {
  if (std::isnan(value)) {
    out += "NaN";
  } else if (std::isinf(value)) {
    out += value < 0 ? "-inf" : "inf";
  } else {
    append_placed(out, value, DEBUG_NOTATION);
  }
}

}  // namespace

void append_shortest(std::string& out, float value, Notation notation) { append_placed(out, value, notation); }
void append_shortest(std::string& out, double value, Notation notation) { append_placed(out, value, notation); }
void append_debug_float(std::string& out, float value) { append_debug(out, value); }
void append_debug_float(std::string& out, double value) { append_debug(out, value); }

}  // namespace diag
