/*
 * Converts FlipMode bits to and from text such as "Vertical | Horizontal | 0xfc": named flags
 * joined by bars, then any leftover bits as one lowercase hex number. Parsing splits the text on
 * bars, trims Unicode white space from each piece and ORs the pieces' bits together, so repeated
 * and overlapping names are accepted. Each piece must be a known name or 0x followed by hex
 * digits. An empty piece, a bad hex number or an unknown name stops the parse with its own error.
 */
#include "tessary/db/models/flip_mode.h"

#include <array>
#include <charconv>

namespace tessary::db::models {
namespace {

struct NamedFlag {
  std::string_view name;
  std::uint32_t bits;
};

// The order matters to the text: a flag is written only while some of its
// bits are left, so Both never shows once Vertical and Horizontal did.
constexpr std::array<NamedFlag, 4> NAMED_FLAGS = {{
    {"None", FlipMode::NONE},
    {"Vertical", FlipMode::VERTICAL},
    {"Horizontal", FlipMode::HORIZONTAL},
    {"Both", FlipMode::BOTH},
}};

// Length of the Unicode white-space character that starts `text`, or 0.
std::size_t white_space_length(std::string_view text) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  if (text.empty()) return 0;
  const unsigned char lead = byte(0);
  // ASCII space, and tab through carriage return.
  if (lead == ' ' || (lead >= 0x09 && lead <= 0x0D)) return 1;
  // U+0085 and U+00A0, which take two bytes in UTF-8.
  if (lead == 0xC2 && text.size() >= 2 && (byte(1) == 0x85 || byte(1) == 0xA0)) return 2;
  if (text.size() < 3) return 0;
  // Decodes a three-byte sequence. It is computed before the lead byte is checked, but only used
  // once the lead is confirmed as a three-byte lead; the continuation bytes are not checked.
  const unsigned code = (lead & 0x0Fu) << 12 | (byte(1) & 0x3Fu) << 6 | (byte(2) & 0x3Fu);
  if ((lead & 0xF0) != 0xE0) return 0;
  const bool white = code == 0x1680 || (code >= 0x2000 && code <= 0x200A) || code == 0x2028 || code == 0x2029 ||
                     code == 0x202F || code == 0x205F || code == 0x3000;
  return white ? 3 : 0;
}

// Length of the white-space character that ends `text`, or 0.
std::size_t trailing_white_space_length(std::string_view text) {
  // Tries suffixes of 1 to 3 bytes. A suffix counts only when white_space_length consumes all of
  // it, so the last character is found without scanning from the front.
  for (std::size_t length = 1; length <= 3 && length <= text.size(); ++length) {
    const std::string_view tail = text.substr(text.size() - length);
    if (white_space_length(tail) == length) return length;
  }
  return 0;
}

std::string_view trim(std::string_view text) {
  while (const std::size_t n = white_space_length(text)) text.remove_prefix(n);
  while (const std::size_t n = trailing_white_space_length(text)) text.remove_suffix(n);
  return text;
}

std::expected<std::uint32_t, FlipModeParseError> parse_piece(std::string_view piece) {
  if (piece.empty()) return std::unexpected(FlipModeParseError::EmptyFlag);
  // Only a lowercase 0x prefix makes a hex piece, so "0X1" falls through to the names and fails as
  // unrecognized.
  if (piece.starts_with("0x")) {
    std::string_view digits = piece.substr(2);
    // One plus sign is allowed here, since from_chars would reject it, so "0x+10" reads as 16.
    if (digits.starts_with('+')) digits.remove_prefix(1);
    std::uint32_t value = 0;
    // Base 16 into 32 bits, so "0x100000000" overflows and returns an error.
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value, 16);
    // from_chars takes a leading "-", which must fail here, and stops at the
    // first foreign character, which must fail too.
    if (digits.empty() || digits.front() == '-' || error != std::errc() || end != digits.data() + digits.size()) {
      return std::unexpected(FlipModeParseError::InvalidHexFlag);
    }
    return value;
  }
  for (const NamedFlag& flag : NAMED_FLAGS) {
    if (piece == flag.name) return flag.bits;
  }
  return std::unexpected(FlipModeParseError::UnrecognizedNamedFlag);
}

}  // namespace

std::string_view to_string(FlipModeParseError error) {
  switch (error) {
    case FlipModeParseError::EmptyFlag: return "encountered empty flag";
    case FlipModeParseError::InvalidHexFlag: return "invalid hex flag";
    case FlipModeParseError::UnrecognizedNamedFlag: return "unrecognized named flag";
  }
  // Reached only for a value outside the enum.
  return {};
}

std::string write_flip_mode(FlipMode mode) {
  std::string text;
  std::uint32_t remainder = mode.bits();
  for (const NamedFlag& flag : NAMED_FLAGS) {
    // Stops once every bit has been named.
    if (remainder == 0) break;
    // None has no bits and is never written, so a mode of 0 gives empty text. A flag is written
    // when all its bits are set and some of them are still unwritten: for 3, Vertical and
    // Horizontal use up both bits, leaving nothing for Both.
    if (flag.bits != 0 && (mode.bits() & flag.bits) == flag.bits && (remainder & flag.bits) != 0) {
      if (!text.empty()) text += " | ";
      text += flag.name;
      remainder &= ~flag.bits;
    }
  }
  if (remainder != 0) {
    if (!text.empty()) text += " | ";
    // Eight hex digits hold any 32-bit remainder, up to 0x80000000 and beyond.
    char digits[8];
    const auto result = std::to_chars(digits, digits + sizeof digits, remainder, 16);
    text += "0x";
    text.append(digits, result.ptr);
  }
  return text;
}

std::expected<FlipMode, FlipModeParseError> parse_flip_mode(std::string_view text) {
  // Blank text is the empty mode, but an empty piece between bars is still an error.
  if (trim(text).empty()) return FlipMode();
  std::uint32_t bits = 0;
  while (true) {
    // Each piece up to the next bar is trimmed and parsed in turn. "Vertical |" leaves an empty
    // last piece and fails.
    const std::size_t bar = text.find('|');
    const auto piece = parse_piece(trim(text.substr(0, bar)));
    if (!piece) return std::unexpected(piece.error());
    bits |= *piece;
    if (bar == std::string_view::npos) break;
    text.remove_prefix(bar + 1);
  }
  return FlipMode(bits);
}

}  // namespace tessary::db::models
