/*
 * The scalar half of the pull reader: it classifies the next value by its first byte, reads
 * literals, numbers and strings, and records the first error with its line and column. Each method
 * moves `at_`, the one cursor shared with the container methods, and returns false once `error_`
 * holds an error. Strings without escapes come back as views into the text; strings with escapes
 * are decoded into `scratch_`, so each such read overwrites the last one. Numbers are scanned for
 * syntax first and converted afterwards, which lets `skip_value` pass over a number without
 * converting it.
 */
#include "json_reader.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

#include "diag/debug_text.h"
#include "text/utf8.h"

#include "json_writer.h"

namespace tessary::db::models {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// Only the four JSON white-space bytes are skipped; a form feed stays in place, and `peek` then
// classes it as Invalid.
void JsonReader::skip_white_space() {
  while (at_ < text_.size()) {
    const char c = text_[at_];
    if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return;
    ++at_;
  }
}

// Judges by one byte only, so `nope` is classed as Null and fails later in `read_literal` with
// "expected ident". A leading `+` or `.` is Invalid.
JsonToken JsonReader::peek() {
  skip_white_space();
  if (at_ == text_.size()) return JsonToken::End;
  switch (text_[at_]) {
    case 'n': return JsonToken::Null;
    case 't':
    case 'f': return JsonToken::Bool;
    case '"': return JsonToken::String;
    case '[': return JsonToken::Array;
    case '{': return JsonToken::Object;
    case '-': return JsonToken::Number;
    default: return is_digit(text_[at_]) ? JsonToken::Number : JsonToken::Invalid;
  }
}

bool JsonReader::fail(std::string_view message) { return fail_at(at_, message); }

// Steps back one byte, and stays at 0 at the start, so the error points at the last character
// consumed rather than past it.
bool JsonReader::fail_at_last_read(std::string_view message) { return fail_at(at_ == 0 ? 0 : at_ - 1, message); }

bool JsonReader::fail_at(std::size_t offset, std::string_view message) {
  if (error_) return false;
  // Positions are counted only now: the happy path never pays for them.
  std::size_t line = 1;
  std::size_t line_start = 0;
  const std::size_t until = std::min(offset, text_.size());
  for (std::size_t i = 0; i < until; ++i) {
    if (text_[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  error_ = JsonError{std::string(message), line, until - line_start + 1};
  return false;
}

// Clearing the error lets `failed` report false again, and a second call returns the default.
JsonError JsonReader::take_error() {
  JsonError error = error_.value_or(JsonError{"EOF while parsing a value", 1, 1});
  error_.reset();
  return error;
}

// The error lands on the first byte that differs: `nulx` fails at the `x`, and a text ending in
// `nul` fails at its end.
bool JsonReader::read_literal(std::string_view literal) {
  for (const char expected : literal) {
    if (at_ == text_.size()) return fail("EOF while parsing a value");
    if (text_[at_] != expected) return fail("expected ident");
    ++at_;
  }
  return true;
}

bool JsonReader::read_null() {
  if (failed()) return false;
  return read_literal("null");
}

// Only the first byte picks the literal, so `tx` is checked against `true`; `at_` must be inside
// the text, as it is after `peek` returned Bool.
bool JsonReader::read_bool(bool& value) {
  if (failed()) return false;
  value = text_[at_] == 't';
  return read_literal(value ? "true" : "false");
}

// Leaves `at_` at the number's start on success and reports its end in `end`; on a fault `at_`
// moves to the offending byte. A leading zero allows no further digit, so `01` fails at the `1`. A
// point or an exponent needs at least one digit after it, and `integral` is true only when the
// number has neither.
bool JsonReader::scan_number(std::size_t& end, bool& integral) {
  std::size_t i = at_;
  const auto fail_at = [&](std::string_view message) {
    at_ = i;
    return fail(message);
  };
  if (text_[i] == '-') ++i;
  if (i == text_.size()) return fail_at("EOF while parsing a value");
  if (text_[i] == '0') {
    ++i;
    if (i < text_.size() && is_digit(text_[i])) return fail_at("invalid number");
  } else if (is_digit(text_[i])) {
    while (i < text_.size() && is_digit(text_[i])) ++i;
  } else {
    return fail_at("invalid number");
  }
  integral = true;
  if (i < text_.size() && text_[i] == '.') {
    ++i;
    integral = false;
    if (i == text_.size()) return fail_at("EOF while parsing a value");
    if (!is_digit(text_[i])) return fail_at("invalid number");
    while (i < text_.size() && is_digit(text_[i])) ++i;
  }
  if (i < text_.size() && (text_[i] == 'e' || text_[i] == 'E')) {
    ++i;
    integral = false;
    if (i < text_.size() && (text_[i] == '+' || text_[i] == '-')) ++i;
    if (i == text_.size()) return fail_at("EOF while parsing a value");
    if (!is_digit(text_[i])) return fail_at("invalid number");
    while (i < text_.size() && is_digit(text_[i])) ++i;
  }
  end = i;
  return true;
}

bool JsonReader::read_number(JsonNumber& number) {
  if (failed()) return false;
  std::size_t end = 0;
  bool integral = false;
  if (!scan_number(end, integral)) return false;
  const std::string_view text = text_.substr(at_, end - at_);
  const bool negative = text.front() == '-';
  if (integral) {
    const std::string_view digits = negative ? text.substr(1) : text;
    std::uint64_t magnitude = 0;
    const auto [ptr, error] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
    if (error == std::errc()) {
      constexpr std::uint64_t MOST_NEGATIVE = std::uint64_t{1} << 63;
      if (!negative) {
        number = JsonNumber{JsonNumber::Kind::Unsigned, magnitude, 0, 0.0, {}};
        at_ = end;
        return true;
      }
      // "-0" is an integer like any other; the float readers keep its sign.
      if (magnitude <= MOST_NEGATIVE) {
        // `-9223372036854775808` has magnitude 2^63, and `0 - magnitude` wraps to 2^63, whose
        // conversion gives the smallest int64; one more than that becomes a BigInteger.
        number = JsonNumber{JsonNumber::Kind::Negative, 0, static_cast<std::int64_t>(0 - magnitude), 0.0, {}};
        at_ = end;
        return true;
      }
    }
    // Beyond 64 bits it is still an integer; float fields take its nearest
    // double, and integer fields name it by its digits.
    double nearest = 0.0;
    const auto converted = std::from_chars(text.data(), text.data() + text.size(), nearest);
    // `from_chars` leaves the double untouched when the value is out of range, so the signed
    // infinity is set here.
    if (converted.ec == std::errc::result_out_of_range) {
      nearest = negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    }
    number = JsonNumber{JsonNumber::Kind::BigInteger, 0, 0, nearest, text};
    at_ = end;
    return true;
  }
  double value = 0.0;
  const auto [ptr, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error == std::errc::result_out_of_range) {
    // Tell overflow from underflow by where the first significant digit sits.
    long long magnitude = 0;
    std::size_t i = negative ? 1 : 0;
    bool seen_digit = false;
    bool after_point = false;
    for (; i < text.size() && text[i] != 'e' && text[i] != 'E'; ++i) {
      if (text[i] == '.') {
        after_point = true;
      } else if (!seen_digit && text[i] == '0') {
        if (after_point) --magnitude;
      } else if (!seen_digit) {
        seen_digit = true;
        if (!after_point) ++magnitude;
      } else if (!after_point) {
        ++magnitude;
      }
    }
    // The exponent is added to the leading digit's decimal place: `1e400` gives 1 + 400 = 401, and
    // `0.001e-320` gives −2 − 320 = −322.
    if (i < text.size()) {
      long long exponent = 0;
      const char* from = text.data() + i + 1;
      if (*from == '+') ++from;
      const auto parsed = std::from_chars(from, text.data() + text.size(), exponent);
      // An exponent beyond long long is clamped to a million, which is large enough to fix the
      // sign of the sum.
      if (parsed.ec == std::errc::result_out_of_range) exponent = *from == '-' ? -1'000'000 : 1'000'000;
      magnitude += exponent;
    }
    // A positive sum means a value of at least 1, which can only have overflowed; the error points
    // just past the number. Otherwise the value underflowed and becomes a zero with the number's
    // sign.
    if (magnitude > 0) {
      at_ = end;
      return fail("number out of range");
    }
    value = negative ? -0.0 : 0.0;
  } else if (error != std::errc()) {
    return fail("invalid number");
  }
  number = JsonNumber{JsonNumber::Kind::Float, 0, 0, value, {}};
  at_ = end;
  return true;
}

bool JsonReader::read_string(std::string_view& value) {
  if (failed()) return false;
  return read_string_body(value);
}

// `at_` must be on the opening quote. Control bytes fail where they stand, and a UTF-8 length of 0
// is taken as an invalid sequence. At the first backslash the plain prefix is copied to `scratch_`
// and the rest is decoded into it, so the returned view then lives only until the next escaped
// string is read or skipped.
bool JsonReader::read_string_body(std::string_view& value) {
  const std::size_t start = at_ + 1;
  std::size_t i = start;
  // Fast path: no escapes, so the view points into the text.
  while (true) {
    if (i == text_.size()) {
      at_ = i;
      return fail("EOF while parsing a string");
    }
    const auto c = static_cast<unsigned char>(text_[i]);
    if (c == '"') {
      value = text_.substr(start, i - start);
      at_ = i + 1;
      return true;
    }
    if (c == '\\') break;
    if (c < 0x20) {
      at_ = i;
      return fail("control character (\\u0000-\\u001F) found while parsing a string");
    }
    if (c < 0x80) {
      ++i;
      continue;
    }
    const std::size_t length = text::utf8_sequence_length(text_, i);
    if (length == 0) {
      at_ = i;
      return fail("invalid unicode code point");
    }
    i += length;
  }
  // Trace `"a\nb"`: the fast path stops at the backslash, `scratch_` gets `a`, the escape adds a
  // newline, and then `b` is appended.
  scratch_.assign(text_.data() + start, i - start);
  at_ = i;
  while (true) {
    if (at_ == text_.size()) return fail("EOF while parsing a string");
    const auto c = static_cast<unsigned char>(text_[at_]);
    if (c == '"') {
      ++at_;
      value = scratch_;
      return true;
    }
    if (c == '\\') {
      ++at_;
      if (!read_escape(scratch_)) return false;
      continue;
    }
    if (c < 0x20) return fail("control character (\\u0000-\\u001F) found while parsing a string");
    std::size_t length = 1;
    if (c >= 0x80) {
      length = text::utf8_sequence_length(text_, at_);
      if (length == 0) return fail("invalid unicode code point");
    }
    scratch_.append(text_.data() + at_, length);
    at_ += length;
  }
}

// Takes exactly four digits in either case, so `00e9` gives 0xE9; an error points at the first
// byte that is not a hexadecimal digit.
bool JsonReader::read_hex4(std::uint32_t& value) {
  value = 0;
  for (int n = 0; n < 4; ++n) {
    if (at_ == text_.size()) return fail("EOF while parsing a string");
    const int digit = hex_value(text_[at_]);
    if (digit < 0) return fail("invalid escape");
    value = value << 4 | static_cast<std::uint32_t>(digit);
    ++at_;
  }
  return true;
}

bool JsonReader::read_escape(std::string& out) {
  if (at_ == text_.size()) return fail("EOF while parsing a string");
  const char c = text_[at_];
  switch (c) {
    case '"':
    case '\\':
    case '/': out.push_back(c); break;
    case 'b': out.push_back('\b'); break;
    case 'f': out.push_back('\f'); break;
    case 'n': out.push_back('\n'); break;
    case 'r': out.push_back('\r'); break;
    case 't': out.push_back('\t'); break;
    case 'u': {
      ++at_;
      std::uint32_t code = 0;
      if (!read_hex4(code)) return false;
      if (code >= 0xDC00 && code <= 0xDFFF) return fail("lone leading surrogate in hex escape");
      if (code >= 0xD800 && code <= 0xDBFF) {
        // This is checked before the slice, so a text cut right after the high half reports its
        // end rather than a lone surrogate.
        if (at_ == text_.size()) return fail("EOF while parsing a string");
        if (text_.substr(at_, 2) != "\\u") return fail("lone leading surrogate in hex escape");
        at_ += 2;
        std::uint32_t low = 0;
        if (!read_hex4(low)) return false;
        if (low < 0xDC00 || low > 0xDFFF) return fail("lone leading surrogate in hex escape");
        code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
      }
      text::append_utf8(out, code);
      return true;
    }
    default: return fail("invalid escape");
  }
  ++at_;
  return true;
}

// Reading the scalar puts the error just after it, while an array or object is named at its
// opening bracket. A scalar that is itself malformed keeps its own syntax error instead. `-3`
// gives "invalid type: integer `-3`, expected …".
bool JsonReader::fail_invalid_type(std::string_view expected) {
  if (failed()) return false;
  std::string found;
  switch (peek()) {
    case JsonToken::End: return fail("EOF while parsing a value");
    case JsonToken::Invalid: return fail("expected value");
    case JsonToken::Null:
      if (!read_null()) return false;
      found = "null";
      break;
    case JsonToken::Bool: {
      bool value = false;
      if (!read_bool(value)) return false;
      found = value ? "boolean `true`" : "boolean `false`";
      break;
    }
    case JsonToken::Number: {
      JsonNumber number;
      if (!read_number(number)) return false;
      char text[24];
      switch (number.kind) {
        case JsonNumber::Kind::Unsigned:
          found = "integer `" + std::string(text, std::to_chars(text, text + 24, number.unsigned_value).ptr) + "`";
          break;
        case JsonNumber::Kind::Negative:
          found = "integer `" + std::string(text, std::to_chars(text, text + 24, number.negative_value).ptr) + "`";
          break;
        case JsonNumber::Kind::BigInteger: found = "integer `" + std::string(number.big_integer_text) + "`"; break;
        case JsonNumber::Kind::Float:
          found = "floating point `";
          append_f64(found, number.float_value);
          found += "`";
          break;
      }
      break;
    }
    case JsonToken::String: {
      std::string_view value;
      if (!read_string(value)) return false;
      found = "string " + diag::debug_quoted(value);
      break;
    }
    case JsonToken::Array: found = "sequence"; break;
    case JsonToken::Object: found = "map"; break;
  }
  return fail("invalid type: " + found + ", expected " + std::string(expected));
}

}  // namespace tessary::db::models
