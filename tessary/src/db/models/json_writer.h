#pragma once
// The compact JSON writer of the stored records: no white space outside
// strings, only the escapes JSON requires, floats in their shortest
// round-trip form. The record writers put the punctuation and keys in place
// themselves; this class writes the values. One writer per thread.

#include <cstdint>
#include <string>
#include <string_view>

#include "tessary/db/models/uuid.h"

namespace tessary::db::models {

// Shortest round-trip text of a float: positional with at least one digit
// after the point for magnitudes in [1e-6, 1e13) (f32) or [1e-5, 1e16) (f64),
// else "<digits>e<exponent>"; "null" when not finite.
void append_f32(std::string& out, float value);
void append_f64(std::string& out, double value);

class JsonWriter {
 public:
  explicit JsonWriter(std::size_t expected_size = 256) { out_.reserve(expected_size); }

  // Punctuation and pre-quoted keys, written as given.
  void raw(std::string_view text) { out_.append(text); }
  void raw(char c) { out_.push_back(c); }

  void null() { out_.append("null"); }
  void boolean(bool value) { out_.append(value ? "true" : "false"); }
  void u64(std::uint64_t value);
  void i64(std::int64_t value);
  void f32(float value) { append_f32(out_, value); }
  void f64(double value) { append_f64(out_, value); }
  // A JSON string: `"` and `\` escaped, \b \t \n \f \r, other characters
  // below U+0020 as \u00xx; every other byte as it is.
  void string(std::string_view text);
  void uuid(const Uuid& value);

  std::string take() { return std::move(out_); }

 private:
  std::string out_;
};

}  // namespace tessary::db::models
