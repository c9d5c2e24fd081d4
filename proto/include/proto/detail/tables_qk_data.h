// Message tables of the package qk.data, in field-number order. Names are the
// schema's; they appear in decode error paths and in debug text.
#pragma once

#include "proto/detail/schema.h"
#include "proto/qk_data.h"

namespace proto::detail {

// Value-to-name pairs for AlphaMode, used in debug text.
template <>
struct EnumNames<qk::data::AlphaMode> {
  using E = qk::data::AlphaMode;
  static constexpr EnumName<E> values[] = {
      {E::Unknown, "Unknown"}, {E::Straight, "Straight"}, {E::Premultiplied, "Premultiplied"}};
};

// Ten value-to-name pairs for Direction, listed row by row in grid order.
template <>
struct EnumNames<qk::data::Direction> {
  using E = qk::data::Direction;
  static constexpr EnumName<E> values[] = {
      {E::None, "None"},     {E::TopLeft, "TopLeft"},        {E::Top, "Top"},     {E::TopRight, "TopRight"},
      {E::Left, "Left"},     {E::Center, "Center"},          {E::Right, "Right"}, {E::BottomLeft, "BottomLeft"},
      {E::Bottom, "Bottom"}, {E::BottomRight, "BottomRight"}};
};

// A Uuid with an empty string has an empty body, but where it is held as a set Message field it
// still costs key plus zero length.
template <>
struct Schema<qk::data::Uuid> {
  using T = qk::data::Uuid;
  static constexpr std::string_view name = "Uuid";
  static constexpr std::string_view full_name = "qk.data.Uuid";
  static constexpr auto fields = std::make_tuple(field<1, kind::String>("string", &T::string));
};

// Each channel is omitted at 0.0, so only nonzero channels cost bytes. Example: Color{0, 0, 0, 1}
// encodes only alpha, as one key byte plus 4 value bytes, 5 in all.
template <>
struct Schema<qk::data::Color> {
  using T = qk::data::Color;
  static constexpr std::string_view name = "Color";
  static constexpr std::string_view full_name = "qk.data.Color";
  static constexpr auto fields =
      std::make_tuple(field<1, kind::Float>("red", &T::red), field<2, kind::Float>("green", &T::green),
                      field<3, kind::Float>("blue", &T::blue), field<4, kind::Float>("alpha", &T::alpha));
};

// All four are Int32, so a negative min or max is sized and written through int32_wire rather than
// as a plain varint.
template <>
struct Schema<qk::data::EffectInt> {
  using T = qk::data::EffectInt;
  static constexpr std::string_view name = "EffectInt";
  static constexpr std::string_view full_name = "qk.data.EffectInt";
  static constexpr auto fields = std::make_tuple(
      field<1, kind::Int32>("value", &T::value), field<2, kind::Int32>("default_value", &T::default_value),
      field<3, kind::Int32>("min", &T::min), field<4, kind::Int32>("max", &T::max));
};

// Float fields take a 1-byte key plus 4 bytes each, so a body with all four set is 20 bytes.
template <>
struct Schema<qk::data::EffectFloat> {
  using T = qk::data::EffectFloat;
  static constexpr std::string_view name = "EffectFloat";
  static constexpr std::string_view full_name = "qk.data.EffectFloat";
  static constexpr auto fields = std::make_tuple(
      field<1, kind::Float>("value", &T::value), field<2, kind::Float>("default_value", &T::default_value),
      field<3, kind::Float>("min", &T::min), field<4, kind::Float>("max", &T::max));
};

// Double fields take a 1-byte key plus 8 bytes each, so a body with all four set is 36 bytes.
template <>
struct Schema<qk::data::EffectDouble> {
  using T = qk::data::EffectDouble;
  static constexpr std::string_view name = "EffectDouble";
  static constexpr std::string_view full_name = "qk.data.EffectDouble";
  static constexpr auto fields = std::make_tuple(
      field<1, kind::Double>("value", &T::value), field<2, kind::Double>("default_value", &T::default_value),
      field<3, kind::Double>("min", &T::min), field<4, kind::Double>("max", &T::max));
};

// Each colour is an optional message. A set Color whose channels are all zero still writes its key
// and a zero length.
template <>
struct Schema<qk::data::EffectColor> {
  using T = qk::data::EffectColor;
  static constexpr std::string_view name = "EffectColor";
  static constexpr std::string_view full_name = "qk.data.EffectColor";
  static constexpr auto fields = std::make_tuple(field<1, kind::Message>("color", &T::color),
                                                 field<2, kind::Message>("default_color", &T::default_color));
};

// Both enums go through the Enum codec, so a direction equal to enumerator 0 is not written.
template <>
struct Schema<qk::data::EffectDirection> {
  using T = qk::data::EffectDirection;
  static constexpr std::string_view name = "EffectDirection";
  static constexpr std::string_view full_name = "qk.data.EffectDirection";
  static constexpr auto fields =
      std::make_tuple(field<1, kind::Enum>("direction", &T::direction),
                      field<2, kind::Enum>("default_direction", &T::default_direction),
                      field<3, kind::UInt32>("available_directions", &T::available_directions));
};

// The oneof is named "r#type" as it stands. Its members put variant indices 1–5 on fields 3–7;
// field number = index + 2.
template <>
struct Schema<qk::data::EffectVariable> {
  using T = qk::data::EffectVariable;
  static constexpr std::string_view name = "EffectVariable";
  static constexpr std::string_view full_name = "qk.data.EffectVariable";
  // name and description are written before the oneof on the wire, since write_fields_reversed
  // emits the tuple back to front.
  static constexpr auto fields = std::make_tuple(
      field<1, kind::String>("name", &T::name), field<2, kind::String>("description", &T::description),
      oneof("r#type", &T::type, member<3, 1>("int", "Int"), member<4, 2>("float", "Float"),
            member<5, 3>("color", "Color"), member<6, 4>("direction", "Direction"), member<7, 5>("double", "Double")));
};

// Each entry of variables gets its own key and length prefix, so an empty variable still costs 2
// bytes.
template <>
struct Schema<qk::data::Effect> {
  using T = qk::data::Effect;
  static constexpr std::string_view name = "Effect";
  static constexpr std::string_view full_name = "qk.data.Effect";
  // uuid is a Message kind, so a set but blank Uuid is written as key plus zero length.
  static constexpr auto fields = std::make_tuple(
      field<1, kind::Message>("uuid", &T::uuid), field<2, kind::Bool>("enabled", &T::enabled),
      field<3, kind::String>("name", &T::name), field<4, kind::String>("render_id", &T::render_id),
      field<5, kind::String>("behavior_description", &T::behavior_description),
      field<6, kind::String>("category", &T::category), field<7, kind::RepeatedMessage>("variables", &T::variables));
};

// effects is field 1 and ends up first on the wire although it is written last into the buffer.
template <>
struct Schema<qk::data::Transformation> {
  using T = qk::data::Transformation;
  static constexpr std::string_view name = "Transformation";
  static constexpr std::string_view full_name = "qk.data.Transformation";
  // The four insets, like position, are Float and are omitted at exactly 0.0.
  static constexpr auto fields = std::make_tuple(
      field<1, kind::RepeatedMessage>("effects", &T::effects), field<2, kind::Float>("position", &T::position),
      field<3, kind::Int32>("rotation", &T::rotation), field<4, kind::UInt32>("width", &T::width),
      field<5, kind::UInt32>("height", &T::height), field<6, kind::Float>("insets_top", &T::insets_top),
      field<7, kind::Float>("insets_left", &T::insets_left), field<8, kind::Float>("insets_right", &T::insets_right),
      field<9, kind::Float>("insets_bottom", &T::insets_bottom),
      field<10, kind::Bool>("flip_horizontally", &T::flip_horizontally),
      field<11, kind::Bool>("flip_vertically", &T::flip_vertically),
      field<12, kind::Enum>("alpha_type", &T::alpha_type),
      field<13, kind::Bool>("use_default_native_rotation", &T::use_default_native_rotation));
};

}  // namespace proto::detail
