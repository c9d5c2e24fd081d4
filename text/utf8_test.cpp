/*
 * Tests the UTF-8 checker and repairer against a table of valid and broken inputs, and against
 * every code point up to U+10FFFF. Each table row gives the bytes, the expected check_utf8 error,
 * and the two expected lossy repairs. The first test runs every entry point on each row, so they
 * must agree on where the first error lies. The second test encodes each code point independently
 * and expects a one-character sequence of the full width for each, except surrogates, which must
 * be rejected.
 */
#include "text/utf8.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace text {

// Lets gtest print a Utf8Error in failure messages; it is found by argument-dependent lookup
// because it sits in the error's own namespace.
void PrintTo(const Utf8Error& error, std::ostream* out) {
  *out << "{valid_up_to " << error.valid_up_to << ", error_len ";
  // An empty error_len is printed as "none"; the table uses it where the input ends inside a
  // sequence rather than breaking it.
  if (error.error_len)
    *out << *error.error_len;
  else
    *out << "none";
  *out << "}";
}

namespace {

// The expected repair, written with '~' standing for U+FFFD.
std::string replaced(std::string_view pattern) {
  std::string out;
  for (const char c : pattern) {
    // The single-byte view points at the loop variable, which is safe only because it is appended
    // before the next iteration.
    out += c == '~' ? std::string_view("\xEF\xBF\xBD") : std::string_view(&c, 1);
  }
  return out;
}

// U+007F, U+0080, U+07FF, U+0800, U+D7FF, U+E000, U+FFFF, U+10000, U+10FFFF.
constexpr std::string_view EDGES =
    "\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xEF\xBF\xBF\xF0\x90\x80\x80"
    "\xF4\x8F\xBF\xBF";

// One row of the table; an empty error means the bytes are valid and both repairs equal the input.
struct Case {
  std::string_view bytes;
  std::optional<Utf8Error> error;
  // The two repairs differ only when an incomplete sequence spans several bytes: a two-byte prefix
  // gives one '~' here and two in by_byte.
  std::string_view by_subpart;  // to_utf8_lossy, one U+FFFD per maximal subpart
  std::string_view by_byte;     // to_utf8_lossy, one U+FFFD per byte
};

const Case CASES[] = {
    {"", std::nullopt, "", ""},
    {"plain ascii, longer than a word", std::nullopt, "plain ascii, longer than a word",
     "plain ascii, longer than a word"},
    // Two, three and four bytes wide.
    {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xAC", std::nullopt, "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xAC",
     "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xAC"},
    // The first and last character of each width, either side of the surrogates.
    {EDGES, std::nullopt, EDGES, EDGES},
    {"caf\xE9", Utf8Error{3, std::nullopt}, "caf~", "caf~"},  // Latin-1, a lead byte
    {"caf\xE9s", Utf8Error{3, 1}, "caf~s", "caf~s"},
    {"abcdefghij\x80", Utf8Error{10, 1}, "abcdefghij~", "abcdefghij~"},  // past a whole word
    {"abcdefg\xC3\xA9hijklmnop\xFF", Utf8Error{18, 1}, "abcdefg\xC3\xA9hijklmnop~", "abcdefg\xC3\xA9hijklmnop~"},
    {"a\x80\x80z", Utf8Error{1, 1}, "a~~z", "a~~z"},  // stray continuations
    {"\xC0\xAF", Utf8Error{0, 1}, "~~", "~~"},        // overlong, two bytes
    {"\xC1\xBF", Utf8Error{0, 1}, "~~", "~~"},
    {"\xE0\x80\xAF", Utf8Error{0, 1}, "~~~", "~~~"},        // overlong, three bytes
    {"\xF0\x8F\xBF\xBF", Utf8Error{0, 1}, "~~~~", "~~~~"},  // overlong, four bytes
    {"x\xED\xA0\x80", Utf8Error{1, 1}, "x~~~", "x~~~"},     // surrogate
    {"\xED\xBF\xBF", Utf8Error{0, 1}, "~~~", "~~~"},
    {"\xF4\x90\x80\x80", Utf8Error{0, 1}, "~~~~", "~~~~"},  // above U+10FFFF
    {"\xF5\x80\x80\x80", Utf8Error{0, 1}, "~~~~", "~~~~"},
    {"\xFF", Utf8Error{0, 1}, "~", "~"},
    {"ab\xC3", Utf8Error{2, std::nullopt}, "ab~", "ab~"},  // cut short
    {"a\xE2\x82", Utf8Error{1, std::nullopt}, "a~", "a~~"},
    {"a\xF0\x9F", Utf8Error{1, std::nullopt}, "a~", "a~~"},
    {"a\xF0\x9F\x98", Utf8Error{1, std::nullopt}, "a~", "a~~~"},
    {"\xC3(", Utf8Error{0, 1}, "~(", "~("},  // broken off
    {"a\xE2(", Utf8Error{1, 1}, "a~(", "a~("},
    {"zz\xE2\x82x", Utf8Error{2, 2}, "zz~x", "zz~~x"},
    {"a\xF0\x9F\x98x", Utf8Error{1, 3}, "a~x", "a~~~x"},
    {"a\xFFz\xE2\x82", Utf8Error{1, 1}, "a~z~", "a~z~~"},
    {"\xF0\x9F\x98\xF0\x9F\x98\x80", Utf8Error{0, 3}, "~\xF0\x9F\x98\x80", "~~~\xF0\x9F\x98\x80"},
};

TEST(utf8, every_entry_point_agrees_with_the_table) {
  for (const Case& c : CASES) {
    // Labels each failure with the row's bytes, since one test covers all rows.
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    EXPECT_EQ(check_utf8(c.bytes), c.error);
    const bool valid = !c.error.has_value();
    EXPECT_EQ(is_valid_utf8(c.bytes), valid);
    // Runs the pointer-and-length overload on the same bytes as the string_view one.
    const auto* data = reinterpret_cast<const std::uint8_t*>(c.bytes.data());
    EXPECT_EQ(is_valid_utf8(data, c.bytes.size()), valid);
    // first_invalid_utf8 reports just the offset of the first error, or nothing for valid input.
    EXPECT_EQ(first_invalid_utf8(c.bytes), c.error ? std::optional(c.error->valid_up_to) : std::nullopt);
    if (c.error) {
      // No sequence of any length may be accepted where the first error starts.
      EXPECT_EQ(utf8_sequence_length(c.bytes, c.error->valid_up_to), 0u);
    }
    // The default repair must match the maximal-subpart mode.
    EXPECT_EQ(to_utf8_lossy(c.bytes), replaced(c.by_subpart));
    EXPECT_EQ(to_utf8_lossy(c.bytes, Replacement::maximal_subpart), replaced(c.by_subpart));
    EXPECT_EQ(to_utf8_lossy(c.bytes, Replacement::each_byte), replaced(c.by_byte));
  }
}

// The encoding of a code point, written out independently of the checker.
std::string encode(std::uint32_t c) {
  std::string out;
  const auto put = [&](std::uint32_t byte) { out += static_cast<char>(byte); };
  if (c < 0x80) {
    put(c);
  } else if (c < 0x800) {
    // Two bytes carry 11 bits: the top 5 go in the lead byte and the low 6 in the continuation
    // byte.
    put(0xC0 | c >> 6), put(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    // For U+20AC: 0xE0|0x2 gives 0xE2, 0x80|(0x82&0x3F) gives 0x82, and 0x80|0x2C gives 0xAC.
    put(0xE0 | c >> 12), put(0x80 | (c >> 6 & 0x3F)), put(0x80 | (c & 0x3F));
  } else {
    put(0xF0 | c >> 18), put(0x80 | (c >> 12 & 0x3F));
    put(0x80 | (c >> 6 & 0x3F)), put(0x80 | (c & 0x3F));
  }
  return out;
}

TEST(utf8, every_scalar_value_is_one_character_and_no_surrogate_is) {
  std::size_t wrong = 0;
  // The loop runs over 1,114,112 values, so only the first five failures are reported and the rest
  // are counted in `wrong`.
  for (std::uint32_t c = 0; c <= 0x10FFFF; ++c) {
    const std::string bytes = encode(c);
    // encode writes surrogates as ordinary three-byte patterns; the checker must find no character
    // in them and reject them.
    const bool surrogate = c >= 0xD800 && c <= 0xDFFF;
    const std::size_t expected = surrogate ? 0 : bytes.size();
    if (utf8_sequence_length(bytes, 0) != expected || is_valid_utf8(bytes) == surrogate) {
      if (++wrong <= 5) ADD_FAILURE() << "U+" << std::hex << c;
    }
  }
  EXPECT_EQ(wrong, 0u);
}

}  // namespace
}  // namespace text
