/*
 * Checks the reader against JSON text alone: which texts it accepts, the exact message and
 * one-based position of the first fault, how numbers are sorted into kinds, how strings are
 * unescaped, and that skipping works at extreme depth. Most checks go through skip_whole, which
 * reads one value and then demands the end of the text. The number and string checks call peek
 * before each read_number or read_string, and the error is collected with take_error once a call
 * returns false. The deepest case goes through parse_reference, so a record reader has to skip an
 * unknown key's value too.
 */
#include "json_reader.h"

#include <gtest/gtest.h>

#include <cmath>

#include "tessary/db/models/reference.h"

namespace tessary::db::models {
namespace {

// Reads one value of any kind and the end of the text; the error if any.
std::optional<JsonError> skip_whole(std::string_view text) {
  JsonReader reader(text);
  // The && means finish runs only after a whole value was read, so the error taken is always the
  // first fault met in reading order.
  if (reader.skip_value() && reader.finish()) return std::nullopt;
  // take_error yields a JsonError (its message is read directly further down); returning it here
  // wraps it in the optional.
  return reader.take_error();
}

TEST(json_reader, skips_well_formed_values_of_every_kind) {
  // These cover each literal, signed and exponent numbers, every escape including a surrogate
  // pair, empty and nested containers, white space around tokens, and raw multi-byte bytes inside
  // a string.
  const std::string_view texts[] = {
      "null",
      "true",
      " false ",
      "0",
      "-0",
      "12.5e-3",
      "1E+2",
      "\"\"",
      R"("a\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00")",
      "[]",
      "{}",
      "[1,[2,[3,{}]],{\"a\":[]}]",
      "\r\n\t{ \"k\" : [ null , true ] }\n",
      "\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\"",
  };
  for (const std::string_view text : texts) {
    const auto error = skip_whole(text);
    // gtest streams the message only when the expectation fails, so error is dereferenced only
    // when it holds a value.
    EXPECT_FALSE(error) << text << ": " << error->message;
  }
}

TEST(json_reader, reports_the_first_syntax_fault_with_its_message) {
  struct Case {
    std::string_view text;
    std::string_view message;
  };
  // A text cut short reports the EOF message of what was being read ("nul", "-", "1.", "1e"),
  // while a wrong byte in the same place gets its own message ("nulx", "-a", "1.e5"). The messages
  // are compared exactly, so any change to a reader message must be made here too.
  const Case cases[] = {
      {"", "EOF while parsing a value"},
      {"   ", "EOF while parsing a value"},
      {"x", "expected value"},
      {"nul", "EOF while parsing a value"},
      {"nulx", "expected ident"},
      {"01", "invalid number"},
      {"-", "EOF while parsing a value"},
      {"-a", "invalid number"},
      {"1.", "EOF while parsing a value"},
      {"1.e5", "invalid number"},
      {"1e", "EOF while parsing a value"},
      {"\"abc", "EOF while parsing a string"},
      {"\"a\\x\"", "invalid escape"},
      {"\"\\u12g4\"", "invalid escape"},
      {"\"\\ud800\"", "lone leading surrogate in hex escape"},
      {"\"\\udc00\"", "lone leading surrogate in hex escape"},
      {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string"},
      {"\"\xff\"", "invalid unicode code point"},
      {"\"\xc0\xaf\"", "invalid unicode code point"},
      {"\"\xed\xa0\x80\"", "invalid unicode code point"},
      {"[1 2]", "expected `,` or `]`"},
      {"[1,]", "trailing comma"},
      {"[1", "EOF while parsing a list"},
      {"{\"a\" 1}", "expected `:`"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}`"},
      {"{\"a\":1,}", "trailing comma"},
      {"{1:2}", "key must be a string"},
      {"{\"a\":1", "EOF while parsing an object"},
      {"{\"a\":", "EOF while parsing a value"},
      {"1 2", "trailing characters"},
      {"{} x", "trailing characters"},
  };
  for (const Case& c : cases) {
    const auto error = skip_whole(c.text);
    // ASSERT stops the loop at a text that wrongly parses, because the next line dereferences
    // error.
    ASSERT_TRUE(error) << c.text;
    EXPECT_EQ(error->message, c.message) << c.text;
  }
}

TEST(json_reader, positions_are_one_based_lines_and_columns_of_the_fault) {
  auto error = skip_whole("[1,\n  2,\n  x]");
  ASSERT_TRUE(error);
  EXPECT_EQ(error->message, "expected value");
  EXPECT_EQ(error->line, 3u);
  EXPECT_EQ(error->column, 3u);

  // The first value ends at the closing brace, and the trailing x is the fourth byte of the line:
  // '{' is 1, '}' 2, space 3, 'x' 4.
  error = skip_whole("{} x");
  ASSERT_TRUE(error);
  EXPECT_EQ(error->line, 1u);
  EXPECT_EQ(error->column, 4u);
}

TEST(json_reader, reads_numbers_as_integers_of_any_length_and_as_doubles_otherwise) {
  struct Case {
    std::string_view text;
    JsonNumber::Kind kind;
    double as_double;
  };
  // Each limit is tried on both sides. 18446744073709551615 still fits Unsigned while one more
  // becomes BigInteger. -9223372036854775808 still fits Negative while one less becomes
  // BigInteger. 1e-400 falls quietly to a Float zero.
  const Case cases[] = {
      {"18446744073709551615", JsonNumber::Kind::Unsigned, 18446744073709551615.0},
      {"18446744073709551616", JsonNumber::Kind::BigInteger, 18446744073709551616.0},
      {"-9223372036854775808", JsonNumber::Kind::Negative, -9223372036854775808.0},
      {"-9223372036854775809", JsonNumber::Kind::BigInteger, -9223372036854775809.0},
      {"-0", JsonNumber::Kind::Negative, 0.0},
      {"1e-400", JsonNumber::Kind::Float, 0.0},
      {"0.1", JsonNumber::Kind::Float, 0.1},
  };
  for (const Case& c : cases) {
    JsonReader reader(c.text);
    // Each read here follows a peek that names the token kind.
    ASSERT_EQ(reader.peek(), JsonToken::Number);
    JsonNumber number;
    ASSERT_TRUE(reader.read_number(number)) << c.text;
    EXPECT_EQ(number.kind, c.kind) << c.text;
    if (number.kind == JsonNumber::Kind::BigInteger) {
      // A BigInteger keeps its exact digits as text, sign included.
      EXPECT_EQ(number.big_integer_text, c.text);
    }
    // The double is taken from whichever field the kind fills. A BigInteger is also checked
    // through float_value, so it must carry the nearest double of its digits.
    const double value = number.kind == JsonNumber::Kind::Unsigned   ? static_cast<double>(number.unsigned_value)
                         : number.kind == JsonNumber::Kind::Negative ? static_cast<double>(number.negative_value)
                                                                     : number.float_value;
    EXPECT_EQ(value, c.as_double) << c.text;
    // EXPECT_EQ treats 0.0 and -0.0 as equal, so the sign is checked apart. "-0" is an integer
    // zero and converts to +0.0.
    EXPECT_EQ(std::signbit(value), std::signbit(c.as_double)) << c.text;
  }
  EXPECT_EQ(skip_whole("1e400").has_value(), false);  // skipping checks syntax only
  // Unlike 1e-400, which becomes zero, a number too large for a double fails only when read as a
  // number, not when skipped.
  JsonReader reader("1e400");
  reader.peek();
  JsonNumber number;
  EXPECT_FALSE(reader.read_number(number));
  EXPECT_EQ(reader.take_error().message, "number out of range");
}

TEST(json_reader, unescapes_strings_into_utf8) {
  // The escapes resolve to a two-byte sequence, one four-byte sequence made from the surrogate
  // pair, a newline, and a plain solidus.
  JsonReader reader(R"("a\u00e9\ud83d\ude00\n\/")");
  ASSERT_EQ(reader.peek(), JsonToken::String);
  std::string_view value;
  ASSERT_TRUE(reader.read_string(value));
  EXPECT_EQ(value, "a\xc3\xa9\xf0\x9f\x98\x80\n/");
}

// Unknown keys may hold values of any depth: the skipping keeps its open
// containers on the heap, so a million levels cost a megabyte and no stack.
TEST(json_reader, skips_an_unknown_value_nested_a_million_levels_deep) {
  // The opening and closing loops are sized from this one constant, so the nesting always
  // balances.
  constexpr std::size_t DEPTH = 1'000'000;
  std::string deep;
  deep.reserve(2 * DEPTH + 4);
  // Even levels open an array and odd levels open an object with the key "k", so both container
  // kinds are pushed half a million times.
  for (std::size_t i = 0; i < DEPTH; ++i) deep += (i % 2 == 0) ? "[" : "{\"k\":";
  deep += "null";
  // The levels close innermost first: i counts down from DEPTH - 1, and odd i, an object, gets
  // "}". With DEPTH even, the innermost container is an object.
  for (std::size_t i = DEPTH; i-- > 0;) deep += (i % 2 == 0) ? "]" : "}";

  // The deep value sits under "deep", a key Reference does not have, between two known keys, so it
  // must be skipped whole for the reader to reach asset_uuid and transformation_uuid after it.
  const std::string text = R"({"key":"67e55044-10b1-426f-9247-bb680e5fe0c8","deep":)" + deep +
                           R"(,"asset_uuid":"00000000-0000-0000-0000-000000000001",)"
                           R"("transformation_uuid":"00000000-0000-0000-0000-000000000000"})";
  const auto reference = parse_reference(text);
  ASSERT_TRUE(reference) << reference.error().message;
  EXPECT_EQ(to_string(reference->asset_uuid), "00000000-0000-0000-0000-000000000001");

  // The same depth, broken at the very bottom, still names the fault.
  std::string broken = deep;
  // Only the innermost literal changes, so the fault is found after all million containers are
  // open, with the same message as "nulx" in the syntax cases.
  broken.replace(broken.find("null"), 4, "nul!");
  const auto error = skip_whole(broken);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->message, "expected ident");
}

}  // namespace
}  // namespace tessary::db::models
