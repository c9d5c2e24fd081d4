// Floating-point values as text: the fewest significant digits that read back
// as the same value at the value's own precision (single or double), then
// placed in positional or exponent notation. The digits never depend on the
// notation, so a single-precision 1e15 reads 1000000000000000.0, not the
// binary value's exact 999999986991104.0. Pure functions; any thread.
#pragma once

#include <string>

namespace diag {

// Which decimal exponents (of the first significant digit) are written in
// positional notation; all others in exponent notation.
struct Notation {
  int lowest_positional;
  int highest_positional;
};

// A finite value: positional with at least one digit after the point (0.0,
// 1.0, 0.25, 1234.5, 0.001), or a digit, a point and further digits only when
// there are some, the letter e and the exponent without a plus sign (1e16,
// 2.5e-7, 3.4028235e38). Negative values and negative zero begin with "-".
// Requires a finite value.
void append_shortest(std::string& out, float value, Notation notation);
void append_shortest(std::string& out, double value, Notation notation);

// The debug form: NaN, inf and -inf; exponent notation from 1e16 up and below
// 1e-4, positional in between (480.0, 0.0001, 1e-5, 1e16).
void append_debug_float(std::string& out, float value);
void append_debug_float(std::string& out, double value);

}  // namespace diag
