/*
 * Tests FlipMode's text form. It checks the order in which names and hex remainders are written,
 * the inputs that parse (including repeats, hex and white space), the three parse errors with
 * their messages, and a round trip over the first 64 bit patterns.
 */
#include "tessary/db/models/flip_mode.h"

#include <gtest/gtest.h>

namespace tessary::db::models {
namespace {

TEST(flip_mode, writes_names_in_flag_order_then_the_unnamed_bits) {
  // 0xff has both named bits, written as names; the six bits left over are written as 0xfc.
  const std::pair<std::uint32_t, std::string_view> cases[] = {
      {0, ""},
      {1, "Vertical"},
      {2, "Horizontal"},
      {3, "Vertical | Horizontal"},
      {4, "0x4"},
      {5, "Vertical | 0x4"},
      {0xff, "Vertical | Horizontal | 0xfc"},
      {0x80000000u, "0x80000000"},
  };
  for (const auto& [bits, text] : cases) {
    EXPECT_EQ(write_flip_mode(FlipMode(bits)), text) << bits;
  }
}

TEST(flip_mode, reads_names_hex_pieces_repeats_and_white_space) {
  // Pieces are ORed together, so repeats and "Both | None" change nothing, and the order of names
  // does not matter.
  const std::pair<std::string_view, std::uint32_t> cases[] = {
      {"", 0},
      {"  ", 0},
      {"None", 0},
      {"Both", 3},
      {"Horizontal|Vertical", 3},
      {" Vertical | Vertical ", 1},
      {"Both | None", 3},
      {"0x1 | Horizontal", 3},
      {"0x1f", 31},
      {"0x+10", 16},
      {"0xFFFFFFFF", 0xFFFFFFFFu},
  };
  for (const auto& [text, bits] : cases) {
    const auto parsed = parse_flip_mode(text);
    ASSERT_TRUE(parsed) << "'" << text << "': " << to_string(parsed.error());
    EXPECT_EQ(parsed->bits(), bits) << text;
  }
}

TEST(flip_mode, refuses_empty_pieces_bad_hex_and_unknown_names) {
  // Case matters: a lowercase name or an uppercase X is unrecognized rather than bad hex.
  const std::pair<std::string_view, FlipModeParseError> cases[] = {
      {"Vertical |", FlipModeParseError::EmptyFlag},
      {"| Vertical", FlipModeParseError::EmptyFlag},
      {"Vertical || Horizontal", FlipModeParseError::EmptyFlag},
      {"0x", FlipModeParseError::InvalidHexFlag},
      {"0xg", FlipModeParseError::InvalidHexFlag},
      {"0x-1", FlipModeParseError::InvalidHexFlag},
      {"0x100000000", FlipModeParseError::InvalidHexFlag},
      {"vertical", FlipModeParseError::UnrecognizedNamedFlag},
      {"0X1", FlipModeParseError::UnrecognizedNamedFlag},
  };
  for (const auto& [text, error] : cases) {
    const auto parsed = parse_flip_mode(text);
    ASSERT_FALSE(parsed) << text;
    EXPECT_EQ(parsed.error(), error) << text;
  }
  EXPECT_EQ(to_string(FlipModeParseError::EmptyFlag), "encountered empty flag");
  EXPECT_EQ(to_string(FlipModeParseError::InvalidHexFlag), "invalid hex flag");
  EXPECT_EQ(to_string(FlipModeParseError::UnrecognizedNamedFlag), "unrecognized named flag");
}

TEST(flip_mode, text_of_every_small_word_reads_back_as_the_word) {
  // These include bits beyond the named ones, so the hex pieces that get written must also parse
  // back.
  for (std::uint32_t bits = 0; bits < 64; ++bits) {
    EXPECT_EQ(parse_flip_mode(write_flip_mode(FlipMode(bits)))->bits(), bits);
  }
}

}  // namespace
}  // namespace tessary::db::models
