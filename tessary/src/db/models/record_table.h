#pragma once
// The field tables of the stored records and of the rendering descriptions
// inside them. Each record type specialises Record<T> once with its name and
// a tuple of fields (JSON key, member, kind, whether the key is required) in
// the order they are written; `read_record` and `write_record` walk that one
// table, so nothing else lists a record's keys. Internal to the records; pure,
// any thread.
//
// A member held in std::optional is null when absent: the kind reads and
// writes the value inside it. Tables hold at most 32 fields (the required and
// seen keys are bit masks).

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "value_forms.h"

namespace tessary::db::models::forms {

// ---- kinds: how one value is read and written ----

namespace kind {

struct Uuid {
  static bool read(JsonReader& r, models::Uuid& v) { return read_uuid(r, v); }
  static void write(JsonWriter& w, const models::Uuid& v) { w.uuid(v); }
};

struct Text {
  static bool read(JsonReader& r, std::string& v) { return read_text(r, v, "a string"); }
  static void write(JsonWriter& w, const std::string& v) { w.string(v); }
};

// A file path: text that errors call a "path string".
struct Path {
  static bool read(JsonReader& r, std::string& v) { return read_text(r, v, "path string"); }
  static void write(JsonWriter& w, const std::string& v) { w.string(v); }
};

struct Bool {
  static bool read(JsonReader& r, bool& v) { return read_bool(r, v); }
  static void write(JsonWriter& w, bool v) { w.boolean(v); }
};

// Any of the integer widths the records hold; errors name the width.
struct Integer {
  template <class Int>
  static constexpr std::string_view type_name() {
    if constexpr (std::is_same_v<Int, std::uint8_t>) return "u8";
    if constexpr (std::is_same_v<Int, std::uint32_t>) return "u32";
    if constexpr (std::is_same_v<Int, std::int32_t>) return "i32";
    if constexpr (std::is_same_v<Int, std::uint64_t>) return "u64";
  }
  template <class Int>
  static bool read(JsonReader& r, Int& v) {
    static_assert(!type_name<Int>().empty(), "an integer width the records do not store");
    return read_integer(r, v, type_name<Int>());
  }
  template <class Int>
  static void write(JsonWriter& w, Int v) {
    if constexpr (std::is_signed_v<Int>) {
      w.i64(v);
    } else {
      w.u64(v);
    }
  }
};

// An enumeration stored as its number (an i32).
struct EnumNumber {
  template <class Enum>
  static bool read(JsonReader& r, Enum& v) {
    std::int32_t number = 0;
    if (!read_integer(r, number, "i32")) return false;
    v = static_cast<Enum>(number);
    return true;
  }
  template <class Enum>
  static void write(JsonWriter& w, Enum v) {
    w.i64(static_cast<std::int32_t>(v));
  }
};

// An optional f32 takes a number beyond the f32 range as infinite, which it
// then writes as null; a required one refuses it.
struct F32 {
  static bool read(JsonReader& r, float& v) { return read_f32(r, v); }
  static bool read_nullable(JsonReader& r, float& v) { return read_f32(r, v, true); }
  static void write(JsonWriter& w, float v) { w.f32(v); }
};

struct F64 {
  static bool read(JsonReader& r, double& v) { return read_f64(r, v); }
  static void write(JsonWriter& w, double v) { w.f64(v); }
};

// An enumeration stored by name; `Names` is indexed by the value.
template <const auto& Names>
struct Enum {
  template <class E>
  static bool read(JsonReader& r, E& v) {
    return read_enum(r, v, Names);
  }
  template <class E>
  static void write(JsonWriter& w, E v) {
    w.string(Names[static_cast<std::size_t>(v)]);
  }
};

// A record of its own table, nested.
struct Nested;

// A JSON array of any length, each element of kind `Element`.
template <class Element>
struct List;

}  // namespace kind

// ---- the table vocabulary ----

enum class Presence : bool { Optional, Required };
inline constexpr Presence OPTIONAL = Presence::Optional;
inline constexpr Presence REQUIRED = Presence::Required;

// The text written before a field's value: `,"name":`. The first field of a
// record writes `{` in place of the comma.
class KeyText {
 public:
  static constexpr std::size_t CAPACITY = 48;

  constexpr explicit KeyText(std::string_view name) {
    if (name.size() + 4 > CAPACITY) throw std::length_error("record key too long");
    text_[0] = ',';
    text_[1] = '"';
    for (std::size_t i = 0; i < name.size(); ++i) text_[i + 2] = name[i];
    text_[name.size() + 2] = '"';
    text_[name.size() + 3] = ':';
    size_ = name.size() + 4;
  }

  constexpr std::string_view with_comma() const { return {text_.data(), size_}; }
  constexpr std::string_view without_comma() const { return {text_.data() + 1, size_ - 1}; }

 private:
  std::array<char, CAPACITY> text_{};
  std::size_t size_ = 0;
};

template <class Kind, class Owner, class Value>
struct Field {
  using kind_type = Kind;
  std::string_view name;
  KeyText key;
  Value Owner::*member;
  Presence presence;
};

template <class Kind, class Owner, class Value>
constexpr auto field(std::string_view name, Value Owner::*member, Presence presence) {
  return Field<Kind, Owner, Value>{name, KeyText(name), member, presence};
}

// Specialised for every record type: `name` (as errors give it, "Asset") and
// `fields`, a tuple of `field<Kind>(…)` in written order.
template <class T>
struct Record;

// ---- walking a table ----

namespace detail {

template <class T>
inline constexpr std::size_t field_count = std::tuple_size_v<std::remove_cvref_t<decltype(Record<T>::fields)>>;

template <class T>
inline constexpr auto keys = []<std::size_t... I>(std::index_sequence<I...>) {
  return std::array<std::string_view, sizeof...(I)>{std::get<I>(Record<T>::fields).name...};
}
(std::make_index_sequence<field_count<T>>{});

template <class T>
inline constexpr std::uint32_t required_mask = []<std::size_t... I>(std::index_sequence<I...>) {
  static_assert(sizeof...(I) <= 32, "a record of more than 32 fields");
  return ((std::get<I>(Record<T>::fields).presence == Presence::Required ? std::uint32_t{1} << I : 0u) | ... | 0u);
}
(std::make_index_sequence<field_count<T>>{});

template <class T>
inline constexpr StructShape shape = {Record<T>::name, keys<T>.data(), field_count<T>, required_mask<T>};

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class Kind, class Value>
bool read_value(JsonReader& r, Value& value) {
  if constexpr (IsOptional<Value>::value) {
    return read_optional(r, value, [&](typename Value::value_type& held) {
      if constexpr (requires { Kind::read_nullable(r, held); }) {
        return Kind::read_nullable(r, held);
      } else {
        return Kind::read(r, held);
      }
    });
  } else {
    return Kind::read(r, value);
  }
}

template <class Kind, class Value>
void write_value(JsonWriter& w, const Value& value) {
  if constexpr (IsOptional<Value>::value) {
    write_optional(w, value, [&](const typename Value::value_type& held) { Kind::write(w, held); });
  } else {
    Kind::write(w, value);
  }
}

template <class T, std::size_t I>
bool read_field(JsonReader& r, T& record) {
  const auto& f = std::get<I>(Record<T>::fields);
  using Kind = typename std::remove_cvref_t<decltype(f)>::kind_type;
  return read_value<Kind>(r, record.*f.member);
}

// One reader per field, indexed as the keys are, so that a key found costs
// one indirect call whatever its place.
template <class T>
inline constexpr auto field_readers = []<std::size_t... I>(std::index_sequence<I...>) {
  return std::array<bool (*)(JsonReader&, T&), sizeof...(I)>{&read_field<T, I>...};
}
(std::make_index_sequence<field_count<T>>{});

template <class T, std::size_t I>
void write_field(JsonWriter& w, const T& record) {
  const auto& f = std::get<I>(Record<T>::fields);
  using Kind = typename std::remove_cvref_t<decltype(f)>::kind_type;
  if constexpr (I == 0) {
    w.raw('{');
    w.raw(f.key.without_comma());
  } else {
    w.raw(f.key.with_comma());
  }
  write_value<Kind>(w, record.*f.member);
}

}  // namespace detail

// Reads a record in object or array form (see `read_struct`).
template <class T>
bool read_record(JsonReader& reader, T& record) {
  return read_struct(reader, detail::shape<T>,
                     [&](std::size_t index) { return detail::field_readers<T>[index](reader, record); });
}

// Writes the record as an object of all its keys in table order.
template <class T>
void write_record(JsonWriter& writer, const T& record) {
  [&]<std::size_t... I>(std::index_sequence<I...>) { (detail::write_field<T, I>(writer, record), ...); }
  (std::make_index_sequence<detail::field_count<T>>{});
  writer.raw('}');
}

namespace kind {

struct Nested {
  template <class T>
  static bool read(JsonReader& r, T& v) {
    return read_record(r, v);
  }
  template <class T>
  static void write(JsonWriter& w, const T& v) {
    write_record(w, v);
  }
};

template <class Element>
struct List {
  template <class T>
  static bool read(JsonReader& r, std::vector<T>& values) {
    return read_list(r, values, [&](T& value) { return Element::read(r, value); });
  }
  template <class T>
  static void write(JsonWriter& w, const std::vector<T>& values) {
    w.raw('[');
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (i > 0) w.raw(',');
      Element::write(w, values[i]);
    }
    w.raw(']');
  }
};

}  // namespace kind

}  // namespace tessary::db::models::forms
