// The table-driven debug printer: walks the same declarations as the codec
// and writes the debug text form (Name { label: value, ... }).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "diag/debug_text.h"
#include "diag/float_text.h"
#include "proto/detail/schema.h"
#include "proto/detail/tables.h"

namespace proto::detail {

// Declared ahead because print_value and print_field call it for nested messages.
template <Described T>
void print_message(std::string& out, const T& message);

template <class E>
void print_enum(std::string& out, E value) {
  // Searches the enum's name table in order; a value with no entry prints as its number, so a
  // Direction of 3 prints "3".
  for (const auto& entry : EnumNames<E>::values) {
    if (entry.value == value) {
      out += entry.name;
      return;
    }
  }
  out += std::to_string(static_cast<std::int32_t>(value));
}

template <class Kind, class V>
void print_value(std::string& out, const V& v) {
  // Kind, not the C++ type, picks the format at compile time; integers print in decimal, signed or
  // unsigned as stored.
  if constexpr (std::is_same_v<Kind, kind::Int32> || std::is_same_v<Kind, kind::UInt32> ||
                std::is_same_v<Kind, kind::UInt64>) {
    out += std::to_string(v);
  } else if constexpr (std::is_same_v<Kind, kind::Bool>) {
    out += v ? "true" : "false";
  } else if constexpr (std::is_same_v<Kind, kind::Float> || std::is_same_v<Kind, kind::Double>) {
    diag::append_debug_float(out, v);
  } else if constexpr (std::is_same_v<Kind, kind::String>) {
    diag::append_debug_quoted(out, v);
  } else if constexpr (std::is_same_v<Kind, kind::Enum>) {
    print_enum(out, v);
  } else if constexpr (std::is_same_v<Kind, kind::Message> || std::is_same_v<Kind, kind::StringValue>) {
    // Optional message and string kinds print None when empty and otherwise Some(...) around the
    // printed value.
    if (!v) {
      out += "None";
      return;
    }
    out += "Some(";
    if constexpr (std::is_same_v<Kind, kind::Message>)
      print_message(out, *v);
    else
      diag::append_debug_quoted(out, *v);
    out += ')';
  } else {
    // Any other kind is a compile error, so a new kind needs a branch here.
    static_assert(std::is_same_v<Kind, kind::RepeatedMessage> || std::is_same_v<Kind, kind::RepeatedString>);
    out += '[';
    bool first = true;
    // Elements are separated by ", ", and an empty list prints [].
    for (const auto& element : v) {
      if (!first) out += ", ";
      first = false;
      if constexpr (std::is_same_v<Kind, kind::RepeatedMessage>)
        print_message(out, element);
      else
        diag::append_debug_quoted(out, element);
    }
    out += ']';
  }
}

template <class T, std::uint32_t Number, class Kind, class Owner, class Value>
void print_field(std::string& out, const T& message, const Field<Number, Kind, Owner, Value>& f) {
  out += f.name;
  out += ": ";
  // The field's member pointer reads the value from the message.
  print_value<Kind>(out, message.*f.member);
}

template <class T, class Owner, class Variant, class... Members>
void print_field(std::string& out, const T& message, const Oneof<Owner, Variant, Members...>& f) {
  out += f.name;
  out += ": ";
  const Variant& v = message.*f.member;
  // Alternative 0 means no member of the oneof is set.
  if (v.index() == 0) {
    out += "None";
    return;
  }
  // The || fold stops at the first member whose index matches the variant's, printing for example
  // Some(Int(EffectInt { ... })); that member's projection turns the alternative into the message
  // printed inside.
  std::apply(
      [&](const auto&... members) {
    (void)(([&](const auto& m) {
             using M = std::remove_cvref_t<decltype(m)>;
             if (v.index() != M::index) return false;
             out += "Some(";
             out += m.debug_name;
             out += '(';
             print_message(out, project(m.projection, std::get<M::index>(v)));
             out += "))";
             return true;
           }(members)) ||
           ...);
      },
      f.members);
}

template <Described T>
void print_message(std::string& out, const T& message) {
  out += Schema<T>::name;
  // A schema with no fields prints only its name, with no braces.
  if constexpr (std::tuple_size_v<std::remove_cvref_t<decltype(Schema<T>::fields)>> == 0) return;
  out += " { ";
  bool first = true;
  // Fields print in the schema's order, separated by ", ".
  for_each_field<T>([&](const auto& f) {
    if (!first) out += ", ";
    first = false;
    print_field(out, message, f);
  });
  out += " }";
}

template <Described T>
std::string debug_text_of(const T& message) {
  std::string out;
  print_message(out, message);
  return out;
}

}  // namespace proto::detail
