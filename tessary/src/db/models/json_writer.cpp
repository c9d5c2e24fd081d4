#include "tessary/src/db/models/json_writer.h"

#include <charconv>
#include <cmath>
#include <system_error>

namespace tessary::db::models {
namespace {

// Digits of the shortest round-trip form and the decimal exponent of the
// first digit, taken from the scientific notation of std::to_chars.
struct Decimal {
  char digits[32];
  int length = 0;
  int exponent = 0;
};

template <class Float>
Decimal shortest_decimal(Float magnitude) {
  char text[64];
  const auto result = std::to_chars(text, text + sizeof text, magnitude, std::chars_format::scientific);
  Decimal decimal;
  const char* p = text;
  for (; p < result.ptr && *p != 'e'; ++p) {
    if (*p != '.') decimal.digits[decimal.length++] = *p;
  }
  int exponent = 0;
  std::from_chars(p + 1 + (p[1] == '+' ? 1 : 0), result.ptr, exponent);
  decimal.exponent = exponent;
  // to_chars never pads the shortest form with trailing zeros, but keep the
  // digits minimal for the positional layout either way.
  while (decimal.length > 1 && decimal.digits[decimal.length - 1] == '0') --decimal.length;
  return decimal;
}

// `min_exponent` and `max_exponent` bound the exponents written positionally.
template <class Float>
void append_float(std::string& out, Float value, int min_exponent, int max_exponent) {
  if (!std::isfinite(value)) {
    out.append("null");
    return;
  }
  if (std::signbit(value)) out.push_back('-');
  const Float magnitude = std::fabs(value);
  if (magnitude == 0) {
    out.append("0.0");
    return;
  }
  const Decimal d = shortest_decimal(magnitude);
  if (d.exponent < min_exponent || d.exponent > max_exponent) {
    out.push_back(d.digits[0]);
    if (d.length > 1) {
      out.push_back('.');
      out.append(d.digits + 1, static_cast<std::size_t>(d.length - 1));
    }
    out.push_back('e');
    char exponent[8];
    const auto result = std::to_chars(exponent, exponent + sizeof exponent, d.exponent);
    out.append(exponent, result.ptr);
    return;
  }
  if (d.exponent < 0) {
    out.append("0.");
    out.append(static_cast<std::size_t>(-d.exponent - 1), '0');
    out.append(d.digits, static_cast<std::size_t>(d.length));
    return;
  }
  const int integer_digits = d.exponent + 1;
  if (d.length <= integer_digits) {
    out.append(d.digits, static_cast<std::size_t>(d.length));
    out.append(static_cast<std::size_t>(integer_digits - d.length), '0');
    out.append(".0");
  } else {
    out.append(d.digits, static_cast<std::size_t>(integer_digits));
    out.push_back('.');
    out.append(d.digits + integer_digits, static_cast<std::size_t>(d.length - integer_digits));
  }
}

constexpr char HEX_DIGITS[] = "0123456789abcdef";

}  // namespace

void append_f32(std::string& out, float value) { append_float(out, value, -6, 12); }
void append_f64(std::string& out, double value) { append_float(out, value, -5, 15); }

void JsonWriter::u64(std::uint64_t value) {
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
  std::size_t plain_from = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out_.append(text.data() + plain_from, i - plain_from);
    plain_from = i + 1;
    out_.push_back('\\');
    switch (c) {
      case '"':
        out_.push_back('"');
        break;
      case '\\':
        out_.push_back('\\');
        break;
      case '\b':
        out_.push_back('b');
        break;
      case '\t':
        out_.push_back('t');
        break;
      case '\n':
        out_.push_back('n');
        break;
      case '\f':
        out_.push_back('f');
        break;
      case '\r':
        out_.push_back('r');
        break;
      default:
        out_.append("u00");
        out_.push_back(HEX_DIGITS[c >> 4]);
        out_.push_back(HEX_DIGITS[c & 0x0F]);
        break;
    }
  }
  out_.append(text.data() + plain_from, text.size() - plain_from);
  out_.push_back('"');
}

void JsonWriter::uuid(const Uuid& value) {
  char text[UUID_TEXT_LENGTH + 2];
  text[0] = '"';
  value.write_hyphenated(text + 1);
  text[UUID_TEXT_LENGTH + 1] = '"';
  out_.append(text, sizeof text);
}

}  // namespace tessary::db::models
