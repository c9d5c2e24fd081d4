#pragma once
// Which flips a stored transformation applies: a set of flags over a 32-bit
// word whose text form is stored in the record. Bits without a name stay in
// the word and show in the text as a hexadecimal remainder.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace tessary::db::models {

class FlipMode {
 public:
  static constexpr std::uint32_t NONE = 0;
  static constexpr std::uint32_t VERTICAL = 1;
  static constexpr std::uint32_t HORIZONTAL = 2;
  static constexpr std::uint32_t BOTH = 3;

  constexpr FlipMode() = default;
  constexpr explicit FlipMode(std::uint32_t bits) : bits_(bits) {}

  constexpr std::uint32_t bits() const { return bits_; }
  constexpr bool vertical() const { return (bits_ & VERTICAL) != 0; }
  constexpr bool horizontal() const { return (bits_ & HORIZONTAL) != 0; }
  constexpr bool empty() const { return bits_ == 0; }

  friend constexpr FlipMode operator|(FlipMode a, FlipMode b) { return FlipMode(a.bits_ | b.bits_); }
  friend constexpr FlipMode operator&(FlipMode a, FlipMode b) { return FlipMode(a.bits_ & b.bits_); }
  friend constexpr bool operator==(FlipMode, FlipMode) = default;

 private:
  std::uint32_t bits_ = 0;
};

enum class FlipModeParseError { EmptyFlag, InvalidHexFlag, UnrecognizedNamedFlag };

// "encountered empty flag", "invalid hex flag", "unrecognized named flag".
std::string_view to_string(FlipModeParseError error);

// The text form: names joined by " | " (Vertical before Horizontal; None and
// Both never written), then any unnamed bits as "0x…"; "" for no bits.
std::string write_flip_mode(FlipMode mode);

// Reads the text form, also names in any order, repeats, None and Both, and
// "0x" pieces; "" or white space alone is the empty set.
std::expected<FlipMode, FlipModeParseError> parse_flip_mode(std::string_view text);

}  // namespace tessary::db::models
