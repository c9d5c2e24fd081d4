#pragma once
// A pull reader over one JSON text (RFC 8259, UTF-8) for the stored records.
//
// The caller walks the text token by token; the reader checks the syntax as
// it goes and keeps the first error it meets, with its 1-based line and
// column, so the fault reported is the first one in reading order. Every
// reading call returns false once an error is kept. Values the caller does
// not want are skipped without recursion, so any nesting depth is read.
//
// One reader belongs to one thread; the text must outlive it. Views returned
// by `read_string` stay valid until the next call that reads a string.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tessary/db/models/json_error.h"

namespace tessary::db::models {

// What the next value is, judged by its first character.
enum class JsonToken : std::uint8_t { End, Null, Bool, Number, String, Array, Object, Invalid };

// A JSON number: an integer when it has neither fraction nor exponent, else a
// double. An integer that does not fit 64 bits is a BigInteger: its text (sign
// included) for messages, and its nearest double in `float_value` (infinite
// when beyond the double range) for float fields. "-0" is the Negative integer
// 0, so that an integer field reads it as 0 and a float field as -0.0.
struct JsonNumber {
  enum class Kind : std::uint8_t { Unsigned, Negative, BigInteger, Float };
  Kind kind = Kind::Unsigned;
  std::uint64_t unsigned_value = 0;
  std::int64_t negative_value = 0;
  double float_value = 0.0;
  std::string_view big_integer_text;  // a view into the reader's text
};

class JsonReader {
 public:
  explicit JsonReader(std::string_view text) : text_(text) {}

  JsonReader(const JsonReader&) = delete;
  JsonReader& operator=(const JsonReader&) = delete;

  // Skips white space and classifies the next value without consuming it.
  JsonToken peek();

  // Each reads one whole value of its kind at the current place. A value of
  // another kind is the caller's to refuse first (see `fail_invalid_type`).
  bool read_null();
  bool read_bool(bool& value);
  bool read_number(JsonNumber& number);
  bool read_string(std::string_view& value);

  // Containers. `begin_*` consumes the opening bracket; `next_member` and
  // `next_element` step to the next entry (`first` tracks the separator) and
  // return false at the closing bracket or on an error (see `failed`).
  bool begin_object();
  bool next_member(bool& first, std::string_view& key);
  bool begin_array();
  bool next_element(bool& first);
  // The one entry of an enumeration's object form or a tagged value.
  // `begin_variant` consumes the opening brace and reads the entry's key,
  // which must be a string: "expected value" for a closing brace, an invalid
  // type expecting "variant identifier" for any other value. `variant_colon`
  // reads the ":" after it. After the entry's value `end_variant` requires
  // the closing brace: anything else is "expected value".
  bool begin_variant(std::string_view& name);
  bool variant_colon();
  bool end_variant();
  // After the last element of a fixed-length array: "]" must follow, else
  // "trailing characters" ("trailing comma" for a lone "," before "]").
  bool end_fixed_array();

  // Reads and drops one well-formed value of any depth.
  bool skip_value();

  // Only white space may follow the value: else "trailing characters".
  bool finish();

  // Records `message` at the current place unless an error is already kept;
  // always returns false.
  bool fail(std::string_view message);
  // The same at the last character read, for a fault found only once a value
  // has ended, such as a field missing when the object closes.
  bool fail_at_last_read(std::string_view message);
  // "invalid type: <what is here>, expected <expected>": describes the value
  // at the current place (reading a scalar to show it) and fails.
  bool fail_invalid_type(std::string_view expected);

  bool failed() const { return error_.has_value(); }
  JsonError take_error();

  // The current byte offset; for tests of positions.
  std::size_t offset() const { return at_; }

 private:
  bool fail_at(std::size_t offset, std::string_view message);
  void skip_white_space();
  bool read_literal(std::string_view literal);
  bool read_string_body(std::string_view& value);
  bool read_escape(std::string& out);
  bool read_hex4(std::uint32_t& value);
  bool scan_number(std::size_t& end, bool& integral);
  bool skip_string();
  // Past white space, the `:` that follows a key or a variant's name.
  bool read_colon();
  // At a byte of the text: a key (failing unless it opens there) and its `:`.
  bool skip_key();

  std::string_view text_;
  std::size_t at_ = 0;
  std::string scratch_;
  std::optional<JsonError> error_;
};

}  // namespace tessary::db::models
