// Tables of the well-known message forms that our records hold without a
// message type of their own: StringValue, Empty and Int32Value.
#pragma once

#include <string>

#include "proto/detail/schema.h"

namespace proto::detail {

// google.protobuf.StringValue as decoded into std::optional<std::string>.
struct StringValueBox {
  std::string value;
};

template <>
struct Schema<StringValueBox> {
  static constexpr std::string_view name = "StringValue";
  static constexpr std::string_view full_name = "google.protobuf.StringValue";
  static constexpr auto fields = std::make_tuple(field<1, kind::String>("value", &StringValueBox::value));
};

// google.protobuf.Empty and Int32Value members of oneofs.
template <class T>
struct EmptySchema {
  static constexpr std::string_view name = "Empty";
  static constexpr std::string_view full_name = "google.protobuf.Empty";
  static constexpr std::tuple<> fields{};
};

template <class T>
struct Int32ValueSchema {
  static constexpr std::string_view name = "Int32Value";
  static constexpr std::string_view full_name = "google.protobuf.Int32Value";
  static constexpr auto fields = std::make_tuple(field<1, kind::Int32>("value", &T::value));
};

}  // namespace proto::detail
