// Random field values shared by both random message generators: numbers
// with their edge values, floats with signed zeros, NaN and infinities, and
// valid UTF-8 texts of mixed widths.
#pragma once

#include <bit>
#include <cstdint>
#include <limits>
#include <random>
#include <string>

#include "text/utf8.h"

namespace proto_compat {

using Rng = std::mt19937_64;

// True with probability percent/100. For example, with percent 30 it is true when rng() % 100
// falls in 0 to 29.
inline bool coin(Rng& rng, int percent = 50) { return static_cast<int>(rng() % 100) < percent; }

inline std::uint64_t random_bits64(Rng& rng) {
  // Cases 4 and 5 both fall to the default, so a shifted random word comes up 2 times in 6. A
  // shift of 0 to 63 yields values of every bit width.
  switch (rng() % 6) {
    case 0: return 0;
    case 1: return std::numeric_limits<std::uint64_t>::max();
    case 2: return rng() % 300;
    case 3: return std::uint64_t{1} << (rng() % 64);
    default: return rng() >> (rng() % 64);
  }
}

inline std::int32_t random_int32(Rng& rng) {
  // Cases 3 and 4 share the default, the low 32 bits of random_bits64. Zero, INT32_MIN and small
  // negatives each come up 1 time in 5.
  switch (rng() % 5) {
    case 0: return 0;
    case 1: return std::numeric_limits<std::int32_t>::min();
    // rng() % 1000 gives 0 to 999, so this yields -999 to 0.
    case 2: return -static_cast<std::int32_t>(rng() % 1000);
    default: return static_cast<std::int32_t>(static_cast<std::uint32_t>(random_bits64(rng)));
  }
}

inline std::uint32_t random_uint32(Rng& rng) { return static_cast<std::uint32_t>(random_bits64(rng)); }

template <class F>
F random_floating(Rng& rng) {
  using Limits = std::numeric_limits<F>;
  switch (rng() % 10) {
    case 0: return F(0);
    case 1: return -F(0);
    case 2: return Limits::quiet_NaN();
    case 3: return coin(rng) ? Limits::infinity() : -Limits::infinity();
    case 4: return coin(rng) ? Limits::denorm_min() : Limits::max();
    // Yields multiples of 1/8 from -1000/8 = -125 to 999/8 = 124.875, all exact in float and
    // double.
    case 5: return F(static_cast<int>(rng() % 2000) - 1000) / F(8);
    // Cases 6 to 9 reinterpret raw random bits, which can also give NaNs with payloads, denormals
    // and either sign of zero.
    default: {
      if constexpr (sizeof(F) == 4)
        return std::bit_cast<F>(static_cast<std::uint32_t>(rng()));
      else
        return std::bit_cast<F>(static_cast<std::uint64_t>(rng()));
    }
  }
}

// Empty 30% of the time. Otherwise the length counts code points, not bytes: below 12 in 90% of
// cases, below 200 in the rest.
inline std::string random_text(Rng& rng) {
  if (coin(rng, 30)) return {};
  std::string out;
  const std::size_t length = rng() % (coin(rng, 90) ? 12 : 200);
  for (std::size_t i = 0; i < length; ++i) {
    std::uint32_t c;
    switch (rng() % 8) {
      // 0x80 to 0x7FF, every code point of this range taking two UTF-8 bytes.
      case 0: c = 0x80 + rng() % 0x780; break;
      case 1: c = 0x800 + rng() % 0xd000; break;  // stays below the surrogates
      // 0x10000 to 0x10FFFF, the four-byte range.
      case 2: c = 0x10000 + rng() % 0x100000; break;
      case 3: c = rng() % 0x20; break;
      // Printable ASCII from 0x20 to 0x7E, picked in 4 of the 8 cases.
      default: c = 0x20 + rng() % 0x5f; break;
    }
    text::append_utf8(out, c);
  }
  return out;
}

}  // namespace proto_compat
