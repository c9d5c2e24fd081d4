#pragma once
// The value forms shared by every record's reader and writer: uuids, dates,
// integers, floats, texts, enumerations by name, optional values, and the
// object-or-array form of a whole record. Internal to the records.

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "tessary/db/models/uuid.h"
#include "json_reader.h"
#include "json_writer.h"

namespace tessary::db::models::forms {

// --- reading -----------------------------------------------------------------

bool read_uuid(JsonReader& reader, Uuid& value);
// `expected` is what an error says the field wants: "a string" or "path string".
bool read_text(JsonReader& reader, std::string& value, std::string_view expected);
bool read_bool(JsonReader& reader, bool& value);
// Floats take any JSON number. A number beyond the f32 range is refused
// unless `allow_infinite` (optional floats, which then write null).
bool read_f32(JsonReader& reader, float& value, bool allow_infinite = false);
bool read_f64(JsonReader& reader, double& value);

// Reads an integer and checks it against the type's range; `type_name` is
// "u8", "u32", "i32" or "u64".
bool read_integer_in(JsonReader& reader, std::int64_t min, std::uint64_t max, std::string_view type_name,
                     std::uint64_t& magnitude, bool& negative);

template <class Int>
bool read_integer(JsonReader& reader, Int& value, std::string_view type_name) {
  std::uint64_t magnitude = 0;
  bool negative = false;
  if (!read_integer_in(reader, static_cast<std::int64_t>(std::numeric_limits<Int>::min()),
                       static_cast<std::uint64_t>(std::numeric_limits<Int>::max()), type_name, magnitude, negative)) {
    return false;
  }
  value = negative ? static_cast<Int>(-static_cast<std::int64_t>(magnitude - 1) - 1) : static_cast<Int>(magnitude);
  return true;
}

// null (or, in object form, a missing key) is absent.
template <class T, class ReadValue>
bool read_optional(JsonReader& reader, std::optional<T>& value, ReadValue&& read_value) {
  if (reader.peek() == JsonToken::Null) {
    value.reset();
    return reader.read_null();
  }
  T held{};
  if (!read_value(held)) return false;
  value = std::move(held);
  return true;
}

// Index of `name` in `names`, or `names.size()`.
template <std::size_t N>
std::size_t find_name(const std::array<std::string_view, N>& names, std::string_view name) {
  for (std::size_t i = 0; i < N; ++i) {
    if (names[i] == name) return i;
  }
  return N;
}

// "unknown variant `<name>`, expected one of `A`, `B`, …".
bool fail_unknown_variant(JsonReader& reader, std::string_view name, const std::string_view* names, std::size_t count);

// An enumeration: its name as a string, or an object whose one key is the
// name and whose value is null. Gives the name's index.
bool read_variant_index(JsonReader& reader, const std::string_view* names, std::size_t count, std::size_t& index);

template <class Enum, std::size_t N>
bool read_enum(JsonReader& reader, Enum& value, const std::array<std::string_view, N>& names) {
  std::size_t index = 0;
  if (!read_variant_index(reader, names.data(), N, index)) return false;
  value = static_cast<Enum>(index);
  return true;
}

// A JSON array of any length, each element read by `read_element(T&)`.
template <class T, class ReadElement>
bool read_list(JsonReader& reader, std::vector<T>& values, ReadElement&& read_element) {
  if (reader.peek() != JsonToken::Array) return reader.fail_invalid_type("a sequence");
  values.clear();
  reader.begin_array();
  bool first = true;
  while (reader.next_element(first)) {
    if (!read_element(values.emplace_back())) return false;
  }
  return !reader.failed();
}

// The shape of a record: its keys in table order and which are required.
// Made from a record's table (see record_table.h).
struct StructShape {
  std::string_view name;  // "Asset"
  const std::string_view* keys;
  std::size_t count;
  std::uint32_t required;  // bit i: key i is required
};

// What errors say the record is: "struct Asset", and with its length,
// "struct Asset with 17 elements".
std::string expected_struct(const StructShape& shape);
std::string expected_struct_length(const StructShape& shape);

// Index of `key` in the shape, trying `hint` (the key after the last one)
// first, since records are mostly read in the order they were written.
std::size_t find_key(const StructShape& shape, std::string_view key, std::size_t hint);

// Reads a record in object or array form, calling `read_field(index)` for
// each field met. Unknown keys are skipped; a known key twice, a missing
// required key, a short or long array fail with their messages.
template <class ReadField>
bool read_struct(JsonReader& reader, const StructShape& shape, ReadField&& read_field) {
  switch (reader.peek()) {
    case JsonToken::Object: {
      reader.begin_object();
      std::uint32_t seen = 0;
      std::size_t hint = 0;
      bool first = true;
      std::string_view key;
      while (reader.next_member(first, key)) {
        const std::size_t index = find_key(shape, key, hint);
        if (index == shape.count) {
          if (!reader.skip_value()) return false;
          continue;
        }
        const std::uint32_t bit = std::uint32_t{1} << index;
        if ((seen & bit) != 0) {
          return reader.fail("duplicate field `" + std::string(key) + "`");
        }
        seen |= bit;
        if (!read_field(index)) return false;
        hint = index + 1;
      }
      if (reader.failed()) return false;
      const std::uint32_t missing = shape.required & ~seen;
      if (missing != 0) {
        const auto index = static_cast<std::size_t>(__builtin_ctz(missing));
        // Found when the object has closed: the position is its closing brace.
        return reader.fail_at_last_read("missing field `" + std::string(shape.keys[index]) + "`");
      }
      return true;
    }
    case JsonToken::Array: {
      reader.begin_array();
      bool first = true;
      for (std::size_t index = 0; index < shape.count; ++index) {
        if (!reader.next_element(first)) {
          if (reader.failed()) return false;
          return reader.fail("invalid length " + std::to_string(index) + ", expected " + expected_struct_length(shape));
        }
        if (!read_field(index)) return false;
      }
      return reader.end_fixed_array();
    }
    default: return reader.fail_invalid_type(expected_struct(shape));
  }
}

// --- writing -----------------------------------------------------------------

template <class T, class WriteValue>
void write_optional(JsonWriter& writer, const std::optional<T>& value, WriteValue&& write_value) {
  if (value) {
    write_value(*value);
  } else {
    writer.null();
  }
}

}  // namespace tessary::db::models::forms
