// The declaration vocabulary of the message tables: each message type
// specialises Schema<T> once with its name and a tuple of fields (number,
// name, kind, member pointer) and oneofs. The encoder, the decoder and the
// debug printer all walk these declarations; nothing else describes a message.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

namespace proto::detail {

enum class WireType : std::uint8_t {
  Varint = 0,
  SixtyFourBit = 1,
  LengthDelimited = 2,
  StartGroup = 3,
  EndGroup = 4,
  ThirtyTwoBit = 5,
};

// Field kinds, one line each so that they read as the table they are. Each
// names the wire type it must arrive with.
// clang-format off
namespace kind {
struct Int32 { static constexpr WireType wire = WireType::Varint; };
struct UInt32 { static constexpr WireType wire = WireType::Varint; };
struct UInt64 { static constexpr WireType wire = WireType::Varint; };
struct Bool { static constexpr WireType wire = WireType::Varint; };
struct Enum { static constexpr WireType wire = WireType::Varint; };
struct Float { static constexpr WireType wire = WireType::ThirtyTwoBit; };
struct Double { static constexpr WireType wire = WireType::SixtyFourBit; };
struct String { static constexpr WireType wire = WireType::LengthDelimited; };
struct Message { static constexpr WireType wire = WireType::LengthDelimited; };          // std::optional<T>
struct RepeatedMessage { static constexpr WireType wire = WireType::LengthDelimited; };  // std::vector<T>
struct RepeatedString { static constexpr WireType wire = WireType::LengthDelimited; };   // std::vector<std::string>
struct StringValue { static constexpr WireType wire = WireType::LengthDelimited; };      // std::optional<std::string>
}  // namespace kind
// clang-format on

// Specialised for every message type (see tables.h).
template <class T>
struct Schema;

template <class T>
concept Described = requires {
  Schema<T>::name;
  Schema<T>::fields;
};

template <std::uint32_t Number, class Kind, class Owner, class Value>
struct Field {
  static constexpr std::uint32_t number = Number;
  using kind_type = Kind;
  using value_type = Value;
  std::string_view name;
  Value Owner::*member;
};

template <std::uint32_t Number, class Kind, class Owner, class Value>
constexpr auto field(std::string_view name, Value Owner::*member) {
  return Field<Number, Kind, Owner, Value>{name, member};
}

// A oneof member is always an embedded message. Its variant alternative is
// either that message itself, or a record holding it in `value` (for
// alternatives that would otherwise repeat a type), reached through `project`.
struct Identity {};

template <std::uint32_t Number, std::size_t Index, class Projection = Identity>
struct Member {
  static constexpr std::uint32_t number = Number;
  static constexpr std::size_t index = Index;
  std::string_view name;        // the schema's field name
  std::string_view debug_name;  // the alternative's name in debug text
  Projection projection;
};

template <std::uint32_t Number, std::size_t Index>
constexpr auto member(std::string_view name, std::string_view debug_name) {
  return Member<Number, Index>{name, debug_name, {}};
}

template <std::uint32_t Number, std::size_t Index, class Alternative, class Value>
constexpr auto member(std::string_view name, std::string_view debug_name, Value Alternative::*projection) {
  return Member<Number, Index, Value Alternative::*>{name, debug_name, projection};
}

template <class Alternative>
constexpr Alternative& project(Identity, Alternative& alternative) {
  return alternative;
}
template <class Alternative>
constexpr const Alternative& project(Identity, const Alternative& alternative) {
  return alternative;
}
template <class Alternative, class Value>
constexpr Value& project(Value Alternative::*projection, Alternative& alternative) {
  return alternative.*projection;
}
template <class Alternative, class Value>
constexpr const Value& project(Value Alternative::*projection, const Alternative& alternative) {
  return alternative.*projection;
}

template <class Owner, class Variant, class... Members>
struct Oneof {
  std::string_view name;  // also the label in debug text and the path name
  Variant Owner::*member;
  std::tuple<Members...> members;
};

template <class Owner, class Variant, class... Members>
constexpr auto oneof(std::string_view name, Variant Owner::*member, Members... members) {
  return Oneof<Owner, Variant, Members...>{name, member, std::tuple<Members...>{members...}};
}

template <class F>
struct IsOneof : std::false_type {};
template <class Owner, class Variant, class... Members>
struct IsOneof<Oneof<Owner, Variant, Members...>> : std::true_type {};
template <class F>
inline constexpr bool is_oneof = IsOneof<std::remove_cvref_t<F>>::value;

// Names of enumeration values, for debug text. Specialised per enum.
template <class E>
struct EnumNames;

template <class E>
struct EnumName {
  E value;
  std::string_view name;
};

// Calls fn(field) for each declared field of T in field-number order.
template <class T, class Fn>
constexpr void for_each_field(Fn&& fn) {
  std::apply([&](const auto&... fields) { (fn(fields), ...); }, Schema<T>::fields);
}

}  // namespace proto::detail
