// Message tables of the package pictory, in field-number order. Names are the
// schema's; they appear in decode error paths and in debug text.
#pragma once

#include "proto/detail/schema.h"
#include "proto/detail/tables_qk_data.h"
#include "proto/pictory.h"

namespace proto::detail {

// Value-to-name pairs for ContentType, used in debug text.
template <>
struct EnumNames<pictory::ContentType> {
  using E = pictory::ContentType;
  static constexpr EnumName<E> values[] = {
      {E::Unknown, "Unknown"}, {E::Audio, "Audio"}, {E::Image, "Image"}, {E::Video, "Video"}};
};

// Every scalar here is left out when zero or empty, so only set fields cost bytes. rotation goes
// through int32_wire like any Int32.
template <>
struct Schema<pictory::MediaInfo> {
  using T = pictory::MediaInfo;
  static constexpr std::string_view name = "MediaInfo";
  static constexpr std::string_view full_name = "pictory.MediaInfo";
  static constexpr auto fields = std::make_tuple(
      field<1, kind::String>("url", &T::url), field<2, kind::UInt32>("width", &T::width),
      field<3, kind::UInt32>("height", &T::height), field<4, kind::Float>("fps", &T::fps),
      field<5, kind::Float>("duration", &T::duration),
      field<6, kind::UInt32>("num_audio_channels", &T::num_audio_channels), field<7, kind::String>("codec", &T::codec),
      field<8, kind::String>("artist", &T::artist), field<9, kind::String>("title", &T::title),
      field<10, kind::Int32>("rotation", &T::rotation), field<11, kind::Enum>("content_type", &T::content_type),
      field<12, kind::Bool>("has_alpha_channel", &T::has_alpha_channel),
      field<13, kind::Bool>("supports_hw_decode", &T::supports_hw_decode));
};

// transformation is a Message kind, so it is written when the optional is set, even if every field
// inside is at its default.
template <>
struct Schema<pictory::Request> {
  using T = pictory::Request;
  static constexpr std::string_view name = "Request";
  static constexpr std::string_view full_name = "pictory.Request";
  static constexpr auto fields =
      std::make_tuple(field<1, kind::String>("input", &T::input), field<2, kind::String>("output", &T::output),
                      field<3, kind::Message>("transformation", &T::transformation));
};

// A set but empty metadata still encodes as key plus zero length, 2 bytes.
template <>
struct Schema<pictory::Response> {
  using T = pictory::Response;
  static constexpr std::string_view name = "Response";
  static constexpr std::string_view full_name = "pictory.Response";
  static constexpr auto fields = std::make_tuple(field<1, kind::Message>("metadata", &T::metadata));
};

// An empty message string makes the whole body empty.
template <>
struct Schema<pictory::Error> {
  using T = pictory::Error;
  static constexpr std::string_view name = "Error";
  static constexpr std::string_view full_name = "pictory.Error";
  static constexpr auto fields = std::make_tuple(field<1, kind::String>("message", &T::message));
};

// member<1, 1> means field number 1 for variant index 1, and member<2, 2> field 2 for index 2.
// With no projection, each alternative is encoded as the message itself.
template <>
struct Schema<pictory::ResponseEnvelope> {
  using T = pictory::ResponseEnvelope;
  static constexpr std::string_view name = "ResponseEnvelope";
  static constexpr std::string_view full_name = "pictory.ResponseEnvelope";
  // The debug names "Response" and "Error" label the alternatives in debug text; "response" and
  // "error" are the schema's field names.
  static constexpr auto fields = std::make_tuple(
      oneof("result", &T::result, member<1, 1>("response", "Response"), member<2, 2>("error", "Error")));
};

}  // namespace proto::detail
