/*
 * Turns single values into compact JSON text appended to a std::string: integers in decimal,
 * floats in their shortest form or null, strings with only the escapes JSON requires, and UUIDs as
 * quoted hyphenated text. The JsonWriter methods all append to the one out_ buffer, and the caller
 * supplies all punctuation and keys in between.
 */
#include "json_writer.h"

#include <charconv>
#include <cmath>
#include <system_error>

#include "diag/float_text.h"

namespace tessary::db::models {
namespace {

constexpr char HEX_DIGITS[] = "0123456789abcdef";

}  // namespace

void append_f32(std::string& out, float value) {
  // JSON has no literal for NaN or infinity, so these are written as null. The Notation pair
  // bounds the decimal exponents of the positional form: the tests write 1e12f as 1000000000000.0
  // and 1e13f as 1e13.
  if (std::isfinite(value))
    diag::append_shortest(out, value, diag::Notation{-6, 12});
  else
    out.append("null");
}

void append_f64(std::string& out, double value) {
  if (std::isfinite(value))
    diag::append_shortest(out, value, diag::Notation{-5, 15});
  else
    out.append("null");
}

void JsonWriter::u64(std::uint64_t value) {
  // The longest outputs are 20 characters (18446744073709551615, or -9223372036854775808 for i64),
  // so 24 bytes can never overflow. to_chars then always succeeds and result.ptr marks the end of
  // the digits.
  char text[24];
  const auto result = std::to_chars(text, text + sizeof text, value);
  out_.append(text, result.ptr);
}

void JsonWriter::i64(std::int64_t value) {
  char text[24];
  const auto result = std::to_chars(text, text + sizeof text, value);
  out_.append(text, result.ptr);
}

void JsonWriter::string(std::string_view text) {
  out_.push_back('"');
  // plain_from starts the run of bytes not yet copied. Each escape first flushes that run in one
  // append, so text with nothing to escape is copied in a single call at the end.
  std::size_t plain_from = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // The unsigned cast keeps bytes from 0x80 up at 0x20 or above, so UTF-8 sequences and 0x7f
    // pass through unchanged.
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out_.append(text.data() + plain_from, i - plain_from);
    plain_from = i + 1;
    out_.push_back('\\');
    switch (c) {
      case '"': out_.push_back('"'); break;
      case '\\': out_.push_back('\\'); break;
      case '\b': out_.push_back('b'); break;
      case '\t': out_.push_back('t'); break;
      case '\n': out_.push_back('n'); break;
      case '\f': out_.push_back('f'); break;
      case '\r': out_.push_back('r'); break;
      default:
        out_.append("u00");
        out_.push_back(HEX_DIGITS[c >> 4]);
        out_.push_back(HEX_DIGITS[c & 0x0F]);
        break;
    }
  }
  // Flushes the last run, which is the whole text when nothing needed escaping.
  out_.append(text.data() + plain_from, text.size() - plain_from);
  out_.push_back('"');
}

void JsonWriter::uuid(const Uuid& value) {
  // Two bytes more than the UUID text, for the quotes. No terminator is stored, because sizeof
  // text gives the exact length to append, so write_hyphenated must fill every byte between the
  // quotes.
  char text[UUID_TEXT_LENGTH + 2];
  text[0] = '"';
  value.write_hyphenated(text + 1);
  text[UUID_TEXT_LENGTH + 1] = '"';
  out_.append(text, sizeof text);
}

}  // namespace tessary::db::models
