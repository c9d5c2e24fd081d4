// The structural half of the reader: objects, arrays, skipping whole values
// and the end of the text. Scalars and errors are in json_reader.cpp.

#include "json_reader.h"

namespace tessary::db::models {

// Steps over the current byte without looking at it, so the caller must already have seen `peek`
// return Object; `begin_array` has the same rule with Array.
bool JsonReader::begin_object() {
  if (failed()) return false;
  ++at_;
  return true;
}

// Returns true with `key` set and the cursor past its colon, ready for the member's value. On the
// first call a `}` closes an empty object and any other byte must open the key, so `{,}` fails
// with "key must be a string"; later calls need `,` or `}`, and `{"a":1,}` fails at the `}` as a
// trailing comma.
bool JsonReader::next_member(bool& first, std::string_view& key) {
  if (failed()) return false;
  skip_white_space();
  if (at_ == text_.size()) return fail("EOF while parsing an object");
  char c = text_[at_];
  if (first) {
    first = false;
    if (c == '}') {
      ++at_;
      return false;
    }
  } else if (c == '}') {
    ++at_;
    return false;
  } else if (c == ',') {
    ++at_;
    skip_white_space();
    if (at_ == text_.size()) return fail("EOF while parsing a value");
    c = text_[at_];
    if (c == '}') return fail("trailing comma");
  } else {
    return fail("expected `,` or `}`");
  }
  if (c != '"') return fail("key must be a string");
  if (!read_string_body(key)) return false;
  return read_colon();
}

// The brace is stepped over unchecked; `peek` classes a following `}` as Invalid, which is how
// `fail_invalid_type` reports it as "expected value".
bool JsonReader::begin_variant(std::string_view& name) {
  if (failed()) return false;
  ++at_;
  if (peek() != JsonToken::String) return fail_invalid_type("variant identifier");
  return read_string_body(name);
}

bool JsonReader::variant_colon() {
  if (failed()) return false;
  return read_colon();
}

bool JsonReader::end_variant() {
  if (failed()) return false;
  skip_white_space();
  if (at_ == text_.size()) return fail("EOF while parsing an object");
  if (text_[at_] != '}') return fail("expected value");
  ++at_;
  return true;
}

bool JsonReader::begin_array() {
  if (failed()) return false;
  ++at_;
  return true;
}

// A `]` ends the array even on the first call, so `[]` yields no elements. When a comma is the
// last byte of the text this still returns true, and the caller's read of the value then reports
// the end.
bool JsonReader::next_element(bool& first) {
  if (failed()) return false;
  skip_white_space();
  if (at_ == text_.size()) return fail("EOF while parsing a list");
  const char c = text_[at_];
  if (c == ']') {
    ++at_;
    first = false;
    return false;
  }
  if (first) {
    first = false;
    return true;
  }
  if (c != ',') return fail("expected `,` or `]`");
  ++at_;
  skip_white_space();
  if (at_ < text_.size() && text_[at_] == ']') return fail("trailing comma");
  return true;
}

bool JsonReader::end_fixed_array() {
  if (failed()) return false;
  skip_white_space();
  if (at_ == text_.size()) return fail("EOF while parsing a list");
  if (text_[at_] == ']') {
    ++at_;
    return true;
  }
  // The comma is consumed before the verdict, so `[1,2,]` read with two elements fails at the `]`
  // as a trailing comma, while `[1,2,3]` fails at the `3` as trailing characters.
  if (text_[at_] == ',') {
    ++at_;
    skip_white_space();
    if (at_ < text_.size() && text_[at_] == ']') return fail("trailing comma");
  }
  return fail("trailing characters");
}

// Goes through `read_string_body`, so a skipped string with escapes rewrites `scratch_` and ends
// the life of any view an earlier read returned from it.
bool JsonReader::skip_string() {
  std::string_view ignored;
  return read_string_body(ignored);
}

bool JsonReader::read_colon() {
  skip_white_space();
  if (at_ == text_.size()) return fail("EOF while parsing an object");
  if (text_[at_] != ':') return fail("expected `:`");
  ++at_;
  return true;
}

// Indexes `text_[at_]` without a bound check, so every caller rules out the end of the text first.
bool JsonReader::skip_key() {
  if (text_[at_] != '"') return fail("key must be a string");
  return skip_string() && read_colon();
}

bool JsonReader::skip_value() {
  if (failed()) return false;
  // The open containers, innermost last: the only memory that grows with
  // depth, one byte per level on the heap instead of a stack frame.
  std::string open;
  while (true) {
    // A value is expected here.
    switch (peek()) {
      case JsonToken::End: return fail("EOF while parsing a value");
      case JsonToken::Invalid: return fail("expected value");
      case JsonToken::Null:
        if (!read_literal("null")) return false;
        break;
      case JsonToken::Bool:
        if (!read_literal(text_[at_] == 't' ? "true" : "false")) return false;
        break;
      // Numbers are only scanned, never converted, so `1e400` is skipped without the range error
      // that `read_number` would give.
      case JsonToken::Number: {
        std::size_t end = 0;
        bool integral = false;
        if (!scan_number(end, integral)) return false;
        at_ = end;
        break;
      }
      case JsonToken::String:
        if (!skip_string()) return false;
        break;
      case JsonToken::Array:
        ++at_;
        skip_white_space();
        if (at_ == text_.size()) return fail("EOF while parsing a list");
        if (text_[at_] == ']') {
          ++at_;
          break;
        }
        // A non-empty array is remembered and the loop goes back to read its first element; the
        // empty one above counts as a finished value.
        open.push_back('[');
        continue;
      case JsonToken::Object:
        ++at_;
        skip_white_space();
        if (at_ == text_.size()) return fail("EOF while parsing an object");
        if (text_[at_] == '}') {
          ++at_;
          break;
        }
        if (!skip_key()) return false;
        open.push_back('{');
        continue;
    }
    // A value ended: close containers until one continues with a comma.
    while (true) {
      // Trace `[1,{"a":2}]`: after the `2` the `}` pops the object, the `]` pops the array, and
      // the empty stack ends the skip just past the `]`.
      if (open.empty()) return true;
      skip_white_space();
      const bool in_array = open.back() == '[';
      if (at_ == text_.size()) {
        return fail(in_array ? "EOF while parsing a list" : "EOF while parsing an object");
      }
      const char c = text_[at_];
      if (c == (in_array ? ']' : '}')) {
        ++at_;
        open.pop_back();
        continue;
      }
      if (c != ',') return fail(in_array ? "expected `,` or `]`" : "expected `,` or `}`");
      ++at_;
      skip_white_space();
      // After a comma in an array, the outer loop's `peek` reports an end of text. In an object
      // the end is checked here instead, because `skip_key` indexes without a check.
      if (in_array) {
        if (at_ < text_.size() && text_[at_] == ']') return fail("trailing comma");
        break;
      }
      if (at_ == text_.size()) return fail("EOF while parsing a value");
      if (text_[at_] == '}') return fail("trailing comma");
      if (!skip_key()) return false;
      break;
    }
  }
}

bool JsonReader::finish() {
  if (failed()) return false;
  skip_white_space();
  if (at_ != text_.size()) return fail("trailing characters");
  return true;
}

}  // namespace tessary::db::models
