// The table-driven encoder. Sizes are computed in one pass over the message;
// the bytes are then written back to front into a buffer of exactly that size,
// so each embedded message's length is known once its body is written and no
// length is ever computed twice.
#pragma once

#include <cassert>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "proto/detail/schema.h"
#include "proto/detail/tables.h"
#include "proto/detail/wire.h"

namespace proto::detail {

// Declared ahead because BodyCodec and the field functions below call it before its definition,
// and nested messages make sizing recurse through it.
template <Described T>
std::size_t message_size(const T& message);

// Writes downward from `p`; the caller provides exactly the needed room.
struct BackWriter {
  // Current write position: each call first moves p down by the bytes it will write, then fills
  // forward from there. It starts one past the end of the buffer and, when sizing and writing
  // agree, finishes at its start.
  std::uint8_t* p;

  // Writes 7 bits per byte, lowest group first, with the high bit set on every byte but the last.
  // Relies on varint_len(value) equalling the number of bytes the loop writes. Example: 300 takes
  // two bytes, 0xAC then 0x02.
  void varint(std::uint64_t value) {
    p -= varint_len(value);
    std::uint8_t* out = p;
    while (value >= 0x80) {
      *out++ = static_cast<std::uint8_t>(value | 0x80);
      value >>= 7;
    }
    *out = static_cast<std::uint8_t>(value);
  }
  // The memcpy is skipped for size 0, because memcpy from a null pointer is undefined even for
  // zero bytes, as an empty string's data may be.
  void raw(const void* data, std::size_t size) {
    p -= size;
    if (size != 0) std::memcpy(p, data, size);
  }
  // The key's bytes are built once per Key at compile time, so writing a key costs one copy of
  // k.size bytes.
  template <std::uint32_t Key>
  void key() {
    static constexpr KeyBytes k = key_bytes(Key);
    p -= k.size;
    std::memcpy(p, k.bytes.data(), k.size);
  }
};

// Declared ahead for BodyCodec::write, which nests a message body inside a field.
template <Described T>
void write_message(BackWriter& w, const T& message);

// ---- per-kind value rules: when written, how long, the bytes ----

template <class Kind>
struct ValueCodec;

// Zero is not written at all. Both size and write go through int32_wire, so the counted length
// matches the bytes written.
template <>
struct ValueCodec<kind::Int32> {
  static bool present(std::int32_t v) { return v != 0; }
  static std::size_t size(std::int32_t v) { return varint_len(int32_wire(v)); }
  static void write(BackWriter& w, std::int32_t v) { w.varint(int32_wire(v)); }
};

// An enum is cast to int32 and then sized and written exactly like an Int32 of the same number;
// enumerator 0 is treated as absent.
template <>
struct ValueCodec<kind::Enum> {
  template <class E>
  static bool present(E v) {
    return static_cast<std::int32_t>(v) != 0;
  }
  template <class E>
  static std::size_t size(E v) {
    return varint_len(int32_wire(static_cast<std::int32_t>(v)));
  }
  template <class E>
  static void write(BackWriter& w, E v) {
    w.varint(int32_wire(static_cast<std::int32_t>(v)));
  }
};

// Plain varint of the value; 0 is absent. Example: 150 is counted as 2 bytes.
template <>
struct ValueCodec<kind::UInt32> {
  static bool present(std::uint32_t v) { return v != 0; }
  static std::size_t size(std::uint32_t v) { return varint_len(v); }
  static void write(BackWriter& w, std::uint32_t v) { w.varint(v); }
};

// Same as UInt32 but over the full 64-bit range.
template <>
struct ValueCodec<kind::UInt64> {
  static bool present(std::uint64_t v) { return v != 0; }
  static std::size_t size(std::uint64_t v) { return varint_len(v); }
  static void write(BackWriter& w, std::uint64_t v) { w.varint(v); }
};

// Only true is present, so write never sees false and always emits the single byte 1.
template <>
struct ValueCodec<kind::Bool> {
  static bool present(bool v) { return v; }
  static std::size_t size(bool) { return 1; }
  static void write(BackWriter& w, bool) {
    const std::uint8_t one = 1;
    w.raw(&one, 1);
  }
};

// A floating-point comparison on purpose: negative zero is left out, NaN is
// written.
template <>
struct ValueCodec<kind::Float> {
  static bool present(float v) { return v != 0.0f; }
  // The four bytes are copied in the order they sit in host memory.
  static std::size_t size(float) { return 4; }
  static void write(BackWriter& w, float v) { w.raw(&v, 4); }
};

template <>
struct ValueCodec<kind::Double> {
  static bool present(double v) { return v != 0.0; }
  static std::size_t size(double) { return 8; }
  // Eight bytes, copied in host memory order like Float.
  static void write(BackWriter& w, double v) { w.raw(&v, 8); }
};

template <>
struct ValueCodec<kind::String> {
  static bool present(const std::string& v) { return !v.empty(); }
  // Length prefix plus bytes. Example: "abc" is 1 + 3 = 4.
  static std::size_t size(const std::string& v) { return varint_len(v.size()) + v.size(); }
  // The bytes go in first and the prefix below them, so that reading forward gives the prefix,
  // then the bytes.
  static void write(BackWriter& w, const std::string& v) {
    w.raw(v.data(), v.size());
    w.varint(v.size());
  }
};

// An embedded message body: length prefix and fields (used by singular,
// repeated and oneof members alike).
struct BodyCodec {
  // Example: a 200-byte body needs a 2-byte length prefix, giving 202.
  template <class T>
  static std::size_t size(const T& v) {
    const std::size_t n = message_size(v);
    return varint_len(n) + n;
  }
  template <class T>
  static void write(BackWriter& w, const T& v) {
    // The body's length is taken as the distance the pointer moved (end - w.p), not recomputed. It
    // is then written as the prefix below the body.
    std::uint8_t* end = w.p;
    write_message(w, v);
    w.varint(static_cast<std::uint64_t>(end - w.p));
  }
};

// Present whenever the optional holds a value, even one whose body is empty; such a value still
// costs its key and a zero length. size and write dereference without checking, so callers must
// test present first, as field_size and write_field do.
template <>
struct ValueCodec<kind::Message> {
  template <class T>
  static bool present(const std::optional<T>& v) {
    return v.has_value();
  }
  template <class T>
  static std::size_t size(const std::optional<T>& v) {
    return BodyCodec::size(*v);
  }
  template <class T>
  static void write(BackWriter& w, const std::optional<T>& v) {
    BodyCodec::write(w, *v);
  }
};

template <>
struct ValueCodec<kind::StringValue> {
  // The body of the wrapper message: nothing for an empty string, else one key byte for field 1
  // plus the string's prefix and bytes. Example: "hi" gives 1 + 1 + 2 = 4, so size returns 5.
  static std::size_t inner(const std::string& s) { return s.empty() ? 0 : 1 + ValueCodec<kind::String>::size(s); }
  static bool present(const std::optional<std::string>& v) { return v.has_value(); }
  static std::size_t size(const std::optional<std::string>& v) {
    const std::size_t n = inner(*v);
    return varint_len(n) + n;
  }
  // Written back to front so that reading forward gives: outer length, key of field 1, string
  // prefix, string bytes. An engaged but empty optional writes only the outer length, 0.
  static void write(BackWriter& w, const std::optional<std::string>& v) {
    if (!v->empty()) {
      ValueCodec<kind::String>::write(w, *v);
      w.key<make_key(1, WireType::LengthDelimited)>();
    }
    w.varint(inner(*v));
  }
};

// ---- fields ----

template <class F>
constexpr std::uint32_t field_key() {
  // Key of a field type F, built from its number and its kind's wire type.
  return make_key(F::number, F::kind_type::wire);
}

// Must count exactly what write_field writes, or encode_message's final assert fails. Repeated
// kinds count a key for every element, empty ones included. Example: strings {"a", ""} in field 1
// give 2 keys + 2 + 1 = 5.
template <class T, std::uint32_t Number, class Kind, class Owner, class Value>
std::size_t field_size(const T& message, const Field<Number, Kind, Owner, Value>& f) {
  constexpr std::size_t key_len = varint_len(make_key(Number, Kind::wire));
  const Value& v = message.*f.member;
  if constexpr (std::is_same_v<Kind, kind::RepeatedMessage>) {
    std::size_t total = key_len * v.size();
    for (const auto& element : v) total += BodyCodec::size(element);
    return total;
  } else if constexpr (std::is_same_v<Kind, kind::RepeatedString>) {
    std::size_t total = key_len * v.size();
    for (const auto& element : v) total += ValueCodec<kind::String>::size(element);
    return total;
  } else {
    using Codec = ValueCodec<Kind>;
    return Codec::present(v) ? key_len + Codec::size(v) : 0;
  }
}

// Repeated elements are walked from last to first; since the writer moves backward, they come out
// in order on the wire. Each element's body is written before its key, so the key ends up in
// front.
template <class T, std::uint32_t Number, class Kind, class Owner, class Value>
void write_field(BackWriter& w, const T& message, const Field<Number, Kind, Owner, Value>& f) {
  constexpr std::uint32_t key = make_key(Number, Kind::wire);
  const Value& v = message.*f.member;
  if constexpr (std::is_same_v<Kind, kind::RepeatedMessage>) {
    for (auto it = v.rbegin(); it != v.rend(); ++it) {
      BodyCodec::write(w, *it);
      w.template key<key>();
    }
  } else if constexpr (std::is_same_v<Kind, kind::RepeatedString>) {
    for (auto it = v.rbegin(); it != v.rend(); ++it) {
      ValueCodec<kind::String>::write(w, *it);
      w.template key<key>();
    }
  } else {
    using Codec = ValueCodec<Kind>;
    if (Codec::present(v)) {
      Codec::write(w, v);
      w.template key<key>();
    }
  }
}

// The || fold stops at the member whose index equals the variant's active index. If no member
// names that index, as with index 0 in the tables, total stays 0 and nothing is encoded. A oneof
// member always uses a length-delimited key.
template <class T, class Owner, class Variant, class... Members>
std::size_t field_size(const T& message, const Oneof<Owner, Variant, Members...>& f) {
  const Variant& v = message.*f.member;
  std::size_t total = 0;
  std::apply(
      [&](const auto&... members) {
    (void)((v.index() == std::remove_cvref_t<decltype(members)>::index
                ? (total =
                       varint_len(make_key(std::remove_cvref_t<decltype(members)>::number, WireType::LengthDelimited)) +
                       BodyCodec::size(
                           project(members.projection, std::get<std::remove_cvref_t<decltype(members)>::index>(v))),
                   true)
                : false) ||
           ...);
      },
      f.members);
  return total;
}

// The same search as the size overload. The projected message's body is written first, then its
// key below it.
template <class T, class Owner, class Variant, class... Members>
void write_field(BackWriter& w, const T& message, const Oneof<Owner, Variant, Members...>& f) {
  const Variant& v = message.*f.member;
  std::apply(
      [&](const auto&... members) {
    (void)(([&](const auto& m) {
             using M = std::remove_cvref_t<decltype(m)>;
             if (v.index() != M::index) return false;
             BodyCodec::write(w, project(m.projection, std::get<M::index>(v)));
             w.template key<make_key(M::number, WireType::LengthDelimited)>();
             return true;
           }(members)) ||
           ...);
      },
      f.members);
}

// ---- messages ----

template <Described T>
std::size_t message_size(const T& message) {
  // Sums field_size over the schema tuple; overload resolution picks the Field or Oneof version.
  // An empty tuple yields 0.
  return std::apply([&](const auto&... fields) { return (std::size_t{0} + ... + field_size(message, fields)); },
                    Schema<T>::fields);
}

// The comma fold runs left to right over I, so std::get<n-1-I> writes the last field first.
// Example: for n = 3, fields 2, 1, 0 are written, which read forward as 0, 1, 2.
template <class T, std::size_t... I>
void write_fields_reversed(BackWriter& w, const T& message, std::index_sequence<I...>) {
  constexpr std::size_t n = sizeof...(I);
  (write_field(w, message, std::get<n - 1 - I>(Schema<T>::fields)), ...);
}

template <Described T>
void write_message(BackWriter& w, const T& message) {
  // Counts tuple entries, so a oneof counts as one entry whatever its member count.
  constexpr std::size_t n = std::tuple_size_v<std::remove_cvref_t<decltype(Schema<T>::fields)>>;
  write_fields_reversed(w, message, std::make_index_sequence<n>{});
}

template <Described T>
std::vector<std::uint8_t> encode_message(const T& message) {
  // One sizing pass allocates the buffer exactly, and writing then starts at its end.
  const std::size_t size = message_size(message);
  std::vector<std::uint8_t> out(size);
  BackWriter w{out.data() + size};
  write_message(w, message);
  // The writer lands exactly on the buffer start only if every size matched the bytes written.
  assert(w.p == out.data());
  return out;
}

}  // namespace proto::detail
