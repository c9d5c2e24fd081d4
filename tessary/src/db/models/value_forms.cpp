/*
 * Reads the JSON value forms shared by the record readers: UUIDs, texts, booleans, floats,
 * range-checked integers and enumerations by name, plus helpers for record shapes. Each reader
 * peeks at the next token and, on a wrong kind, fails with an invalid-type message naming what it
 * wanted. Otherwise it consumes the token and converts it. Every failure goes through the reader's
 * fail methods and returns their result, so callers chain with `if (!...) return false`. Integers
 * come back as a magnitude and sign pair that the header's template turns into the target type.
 */
#include "value_forms.h"

#include <charconv>
#include <cmath>

namespace tessary::db::models::forms {
namespace {

// Writes the decimal digits of `magnitude`, with a leading '-' when `negative`. 24 chars hold the
// 20 digits of the largest uint64 plus the sign; for example, (5, true) gives "-5".
std::string integer_text(std::uint64_t magnitude, bool negative) {
  char text[24];
  char* begin = text;
  if (negative) *begin++ = '-';
  const auto result = std::to_chars(begin, text + sizeof text, magnitude);
  return std::string(text, result.ptr);
}

// Builds messages such as "invalid value: integer `300`, expected u8".
bool fail_out_of_range(JsonReader& reader, const std::string& found, std::string_view expected) {
  return reader.fail("invalid value: " + found + ", expected " + std::string(expected));
}

}  // namespace

// A string that parse_uuid refuses fails with the parser's own reason appended.
bool read_uuid(JsonReader& reader, Uuid& value) {
  if (reader.peek() != JsonToken::String) return reader.fail_invalid_type("a UUID string");
  std::string_view text;
  if (!reader.read_string(text)) return false;
  const auto parsed = parse_uuid(text);
  if (!parsed) return reader.fail("UUID parsing failed: " + to_string(parsed.error()));
  value = *parsed;
  return true;
}

bool read_text(JsonReader& reader, std::string& value, std::string_view expected) {
  if (reader.peek() != JsonToken::String) return reader.fail_invalid_type(expected);
  std::string_view text;
  if (!reader.read_string(text)) return false;
  value.assign(text);
  return true;
}

bool read_bool(JsonReader& reader, bool& value) {
  if (reader.peek() != JsonToken::Bool) return reader.fail_invalid_type("a boolean");
  return reader.read_bool(value);
}

// Integer kinds are converted to the nearest double, so unsigned values above 2^53 may lose low
// digits.
bool read_f64(JsonReader& reader, double& value) {
  if (reader.peek() != JsonToken::Number) return reader.fail_invalid_type("f64");
  JsonNumber number;
  if (!reader.read_number(number)) return false;
  switch (number.kind) {
    case JsonNumber::Kind::Unsigned: value = static_cast<double>(number.unsigned_value); break;
    case JsonNumber::Kind::Negative:
      // "-0" keeps its sign in a float.
      value = number.negative_value == 0 ? -0.0 : static_cast<double>(number.negative_value);
      break;
    case JsonNumber::Kind::BigInteger:
      // An integer too long even for a double is refused as the syntax
      // refuses such a float.
      if (std::isinf(number.float_value)) return reader.fail("number out of range");
      value = number.float_value;
      break;
    case JsonNumber::Kind::Float: value = number.float_value; break;
  }
  return true;
}

// Integer kinds return before the infinity check, because every int64 or uint64 is finite as a
// float. Only BigInteger and Float reach the check: 1e39, for example, becomes infinite as a float
// and is refused unless `allow_infinite`.
bool read_f32(JsonReader& reader, float& value, bool allow_infinite) {
  if (reader.peek() != JsonToken::Number) return reader.fail_invalid_type("f32");
  JsonNumber number;
  if (!reader.read_number(number)) return false;
  switch (number.kind) {
    case JsonNumber::Kind::Unsigned: value = static_cast<float>(number.unsigned_value); return true;
    case JsonNumber::Kind::Negative:
      value = number.negative_value == 0 ? -0.0f : static_cast<float>(number.negative_value);
      return true;
    case JsonNumber::Kind::BigInteger:
      if (std::isinf(number.float_value)) return reader.fail("number out of range");
      value = static_cast<float>(number.float_value);
      break;
    case JsonNumber::Kind::Float:
      // Rounded once from the nearest double, as the number was read.
      value = static_cast<float>(number.float_value);
      break;
  }
  if (std::isinf(value) && !allow_infinite) {
    // A required float cannot hold this: it would be written as null and
    // then refused, so refuse it now while the text is still at hand.
    std::string found = "floating point `";
    // The message quotes the double that was read, not the infinite float, so it shows the number
    // as given.
    append_f64(found, number.float_value);
    found += "`";
    return fail_out_of_range(reader, found, "f32");
  }
  return true;
}

// Fills `magnitude` and `negative`. Unsigned values are checked against `max` and negative ones
// against `min`, each in its own type, so no range needs a signed 64-bit max.
bool read_integer_in(JsonReader& reader, std::int64_t min, std::uint64_t max, std::string_view type_name,
                     std::uint64_t& magnitude, bool& negative) {
  if (reader.peek() != JsonToken::Number) return reader.fail_invalid_type(type_name);
  JsonNumber number;
  if (!reader.read_number(number)) return false;
  switch (number.kind) {
    case JsonNumber::Kind::Float: {
      std::string found = "floating point `";
      append_f64(found, number.float_value);
      found += "`";
      return reader.fail("invalid type: " + found + ", expected " + std::string(type_name));
    }
    case JsonNumber::Kind::Unsigned:
      magnitude = number.unsigned_value;
      negative = false;
      if (magnitude > max) {
        return fail_out_of_range(reader, "integer `" + integer_text(magnitude, false) + "`", type_name);
      }
      return true;
    case JsonNumber::Kind::BigInteger:
      // Always fails here, quoting the digits as they were read.
      return fail_out_of_range(reader, "integer `" + std::string(number.big_integer_text) + "`", type_name);
    case JsonNumber::Kind::Negative:
      // Unsigned negation gives the absolute value of every int64, including INT64_MIN, whose
      // magnitude 2^63 does not fit in int64; -5 gives 5.
      magnitude = 0 - static_cast<std::uint64_t>(number.negative_value);
      negative = magnitude != 0;  // "-0" is 0
      // For a u32, `min` is 0: -1 fails as "invalid value: integer `-1`, expected u32", while -0
      // passes with magnitude 0.
      if (number.negative_value < min) {
        return fail_out_of_range(reader, "integer `" + integer_text(magnitude, true) + "`", type_name);
      }
      return true;
  }
  return false;
}

// Lists every accepted name in table order, each in backticks, separated by commas.
bool fail_unknown_variant(JsonReader& reader, std::string_view name, const std::string_view* names, std::size_t count) {
  std::string message = "unknown variant `";
  message += name;
  message += "`, expected one of ";
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) message += ", ";
    message += '`';
    message += names[i];
    message += '`';
  }
  return reader.fail(message);
}

// Accepts "Name" or {"Name": null}. Names are compared exactly, so case matters, and `find` gives
// `count` when none matches.
bool read_variant_index(JsonReader& reader, const std::string_view* names, std::size_t count, std::size_t& index) {
  const auto find = [&](std::string_view name) {
    for (std::size_t i = 0; i < count; ++i) {
      if (names[i] == name) return i;
    }
    return count;
  };
  switch (reader.peek()) {
    case JsonToken::String: {
      std::string_view name;
      if (!reader.read_string(name)) return false;
      index = find(name);
      if (index == count) return fail_unknown_variant(reader, name, names, count);
      return true;
    }
    case JsonToken::Object: {
      std::string_view name;
      if (!reader.begin_variant(name)) return false;
      index = find(name);
      if (index == count) return fail_unknown_variant(reader, name, names, count);
      if (!reader.variant_colon()) return false;
      // The variants carry no data, so the one value allowed is null.
      if (reader.peek() != JsonToken::Null) return reader.fail_invalid_type("unit");
      if (!reader.read_null()) return false;
      return reader.end_variant();
    }
    // End of input and any other token (number, bool, null, array) each fail with their own
    // message.
    case JsonToken::End: return reader.fail("EOF while parsing a value");
    default: return reader.fail("expected value");
  }
}

std::string expected_struct(const StructShape& shape) { return "struct " + std::string(shape.name); }

// A count of 1 gives the singular: "struct X with 1 element".
std::string expected_struct_length(const StructShape& shape) {
  return expected_struct(shape) + " with " + std::to_string(shape.count) +
         (shape.count == 1 ? " element" : " elements");
}

// Tries the hinted slot first, so fields in table order cost one compare each; otherwise it scans
// linearly. Returns `shape.count` for an unknown key, and ignores a hint at or past `count`.
std::size_t find_key(const StructShape& shape, std::string_view key, std::size_t hint) {
  if (hint < shape.count && shape.keys[hint] == key) return hint;
  for (std::size_t i = 0; i < shape.count; ++i) {
    if (shape.keys[i] == key) return i;
  }
  return shape.count;
}

}  // namespace tessary::db::models::forms
