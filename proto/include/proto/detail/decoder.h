// The table-driven decoder. Every read is bounded by the end of the whole
// input; an embedded message's fields must then end exactly at its length.
// The nesting budget starts at 100 and drops by one per embedded message and
// per group level, so recursion depth is bounded whatever the input says.
#pragma once

#include <cstdint>
#include <cstring>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "proto/decode_error.h"
#include "proto/detail/schema.h"
#include "proto/detail/tables.h"
#include "proto/detail/wire.h"

namespace proto::detail {

// decode_message starts here. merge_body refuses once the budget is zero or less, before it reads
// any length.
inline constexpr int recursion_limit = 100;

std::string_view wire_type_name(WireType wire);

// p moves forward over the input up to end, which stays the end of the whole buffer. error is set
// by fail and then extended by push.
struct Reader {
  const std::uint8_t* p;
  const std::uint8_t* end;
  std::optional<DecodeError> error;

  // Starts a fresh error with an empty stack. It always returns false, so callers can write return
  // r.fail(...).
  bool fail(std::string description) {
    error.emplace(DecodeError{std::move(description), {}});
    return false;
  }
  bool fail_wire(WireType got, WireType expected);
  // Dereferences error, so it must come after a fail. Pairs are appended as the failure unwinds,
  // which makes the stack innermost first.
  bool push(std::string_view message, std::string_view field) {
    error->stack.emplace_back(message, field);
    return false;
  }
  std::size_t left() const { return static_cast<std::size_t>(end - p); }
};

bool read_varint_slow(Reader& r, std::uint64_t& out);

// A single byte below 0x80 is the whole value (05 gives 5). Longer values and the end of input go
// to the slow path.
inline bool read_varint(Reader& r, std::uint64_t& out) {
  if (r.p < r.end && *r.p < 0x80) {
    out = *r.p++;
    return true;
  }
  return read_varint_slow(r, out);
}

bool read_key(Reader& r, std::uint32_t& number, WireType& wire);
bool skip_field(Reader& r, std::uint32_t number, WireType wire, int budget);
bool read_string(Reader& r, std::string& out);

template <Described T>
bool merge_fields(Reader& r, const std::uint8_t* limit, T& message, int budget);

// Reads the length of an embedded message and merges its fields into `message`.
template <Described T>
bool merge_body(Reader& r, T& message, int budget) {
  if (budget <= 0) return r.fail("recursion limit reached");
  std::uint64_t len;
  if (!read_varint(r, len)) return false;
  // The check is only against the whole input. A length that overruns the enclosing message is
  // caught afterwards, by that parent's check against its limit.
  if (len > r.left()) return r.fail("buffer underflow");
  const std::uint8_t* limit = r.p + len;
  if (!merge_fields(r, limit, message, budget - 1)) return false;
  // merge_fields stops only once p reaches the limit, so a field that crosses the limit leaves p
  // past it.
  if (r.p != limit) return r.fail("delimited length exceeded");
  return true;
}

// ---- per-kind merge of one occurrence (wire type already checked) ----

template <class Kind>
struct ValueMerge;

template <>
struct ValueMerge<kind::Int32> {
  static bool merge(Reader& r, std::int32_t& v, int) {
    std::uint64_t raw;
    if (!read_varint(r, raw)) return false;
    // Keeps the low 32 bits, so the ten-byte sign-extended varint of -90 reads back as -90.
    v = static_cast<std::int32_t>(static_cast<std::uint32_t>(raw));
    return true;
  }
};

template <>
struct ValueMerge<kind::Enum> {
  template <class E>
  static bool merge(Reader& r, E& v, int) {
    std::uint64_t raw;
    if (!read_varint(r, raw)) return false;
    // Any number is stored as the enum value, including numbers the enum does not name.
    v = static_cast<E>(static_cast<std::int32_t>(static_cast<std::uint32_t>(raw)));
    return true;
  }
};

template <>
struct ValueMerge<kind::UInt32> {
  static bool merge(Reader& r, std::uint32_t& v, int) {
    std::uint64_t raw;
    if (!read_varint(r, raw)) return false;
    v = static_cast<std::uint32_t>(raw);
    return true;
  }
};

template <>
struct ValueMerge<kind::UInt64> {
  static bool merge(Reader& r, std::uint64_t& v, int) { return read_varint(r, v); }
};

template <>
struct ValueMerge<kind::Bool> {
  static bool merge(Reader& r, bool& v, int) {
    std::uint64_t raw;
    if (!read_varint(r, raw)) return false;
    // Any nonzero varint counts as true.
    v = raw != 0;
    return true;
  }
};

template <class V>
bool read_fixed(Reader& r, V& v) {
  if (r.left() < sizeof(V)) return r.fail("buffer underflow");
  std::memcpy(&v, r.p, sizeof(V));
  r.p += sizeof(V);
  return true;
}

template <>
struct ValueMerge<kind::Float> {
  static bool merge(Reader& r, float& v, int) { return read_fixed(r, v); }
};

template <>
struct ValueMerge<kind::Double> {
  static bool merge(Reader& r, double& v, int) { return read_fixed(r, v); }
};

template <>
struct ValueMerge<kind::String> {
  static bool merge(Reader& r, std::string& v, int) { return read_string(r, v); }
};

template <>
struct ValueMerge<kind::Message> {
  template <class T>
  static bool merge(Reader& r, std::optional<T>& v, int budget) {
    // An existing value is kept, so a repeated occurrence of the same field merges into it rather
    // than replacing it.
    if (!v) v.emplace();
    return merge_body(r, *v, budget);
  }
};

template <>
struct ValueMerge<kind::RepeatedMessage> {
  template <class T>
  static bool merge(Reader& r, std::vector<T>& v, int budget) {
    // Each occurrence appends a new element and merges into that element.
    return merge_body(r, v.emplace_back(), budget);
  }
};

template <>
struct ValueMerge<kind::RepeatedString> {
  static bool merge(Reader& r, std::vector<std::string>& v, int) { return read_string(r, v.emplace_back()); }
};

template <>
struct ValueMerge<kind::StringValue> {
  static bool merge(Reader& r, std::optional<std::string>& v, int budget) {
    // Carries the current text into a one-field wrapper so that a later occurrence merges into it.
    // v is assigned even when the merge fails.
    StringValueBox box{v ? std::move(*v) : std::string{}};
    const bool ok = merge_body(r, box, budget);
    v = std::move(box.value);
    return ok;
  }
};

// ---- dispatch of one field occurrence: 0 not declared, 1 merged, -1 failed ----

template <class T, std::uint32_t Number, class Kind, class Owner, class Value>
int merge_declared(Reader& r, T& message, const Field<Number, Kind, Owner, Value>& f, std::uint32_t number,
                   WireType wire, int budget) {
  // Returning 0 lets merge_one go on to the next declared field.
  if (number != Number) return 0;
  if (wire != Kind::wire)
    r.fail_wire(wire, Kind::wire);
  else if (ValueMerge<Kind>::merge(r, message.*f.member, budget))
    return 1;
  // Reached both on a wrong wire type and on a failed merge. It adds this message and field
  // outside the inner path.
  r.push(Schema<T>::name, f.name);
  return -1;
}

template <class T, class Owner, class Variant, class... Members>
int merge_declared(Reader& r, T& message, const Oneof<Owner, Variant, Members...>& f, std::uint32_t number,
                   WireType wire, int budget) {
  Variant& v = message.*f.member;
  int result = 0;
  std::apply(
      [&](const auto&... members) {
    (void)(([&](const auto& m) {
             using M = std::remove_cvref_t<decltype(m)>;
             // Returning false keeps the fold going; the matching member returns true and ends it.
             if (number != M::number) return false;
             bool ok = false;
             // Every member is merged as an embedded message, so only length-delimited data is
             // accepted.
             if (wire != WireType::LengthDelimited) {
               r.fail_wire(wire, WireType::LengthDelimited);
             } else {
               // A member already set merges; any other starts afresh and
               // replaces what the oneof held.
               if (v.index() != M::index) v.template emplace<M::index>();
               ok = merge_body(r, project(m.projection, std::get<M::index>(v)), budget);
             }
             result = ok ? 1 : -1;
             return true;
           }(members)) ||
           ...);
      },
      f.members);
  // The path is extended only on failure; 0 means that no member has this number.
  if (result < 0) r.push(Schema<T>::name, f.name);
  return result;
}

template <class T, std::size_t... I>
int merge_one([[maybe_unused]] Reader& r, [[maybe_unused]] T& message, [[maybe_unused]] std::uint32_t number,
              [[maybe_unused]] WireType wire, [[maybe_unused]] int budget, std::index_sequence<I...>) {
  int result = 0;
  (void)(((result = merge_declared(r, message, std::get<I>(Schema<T>::fields), number, wire, budget)) != 0) || ...);
  return result;
}

template <Described T>
bool merge_fields(Reader& r, const std::uint8_t* limit, T& message, int budget) {
  constexpr std::size_t n = std::tuple_size_v<std::remove_cvref_t<decltype(Schema<T>::fields)>>;
  while (r.p < limit) {
    std::uint32_t number;
    WireType wire;
    if (!read_key(r, number, wire)) return false;
    const int merged = merge_one(r, message, number, wire, budget, std::make_index_sequence<n>{});
    if (merged < 0) return false;
    // Undeclared fields are skipped with the same budget, so nesting inside them is bounded too.
    if (merged == 0 && !skip_field(r, number, wire, budget)) return false;
  }
  return true;
}

template <Described T>
std::expected<T, DecodeError> decode_message(std::span<const std::uint8_t> bytes) {
  // Value-initialized, so fields that are absent from the input keep their defaults.
  T message{};
  Reader r{bytes.data(), bytes.data() + bytes.size(), std::nullopt};
  // The top level uses the end of the input as its limit, so no length check applies there. On
  // failure only the error is returned.
  if (!merge_fields(r, r.end, message, recursion_limit)) return std::unexpected(std::move(*r.error));
  return message;
}

}  // namespace proto::detail
