// The message tables: one declaration per message of the packages qk.data,
// pictory and tessary, in field-number order. Names are the schema's; they
// appear in decode error paths and in debug text.
#pragma once

#include <optional>
#include <string>

#include <proto/detail/schema.h>
#include <proto/pictory.h>
#include <proto/qk_data.h>
#include <proto/tessary.h>

namespace pb::detail {

// google.protobuf.StringValue as decoded into std::optional<std::string>.
struct StringValueBox {
  // The wrapper's single string, declared as field 1 in the schema below.
  std::string value;
};

template <>
struct Schema<StringValueBox> {
  // name is the short form that error paths print, as in "Header.id"; full_name adds the package.
  static constexpr std::string_view name = "StringValue";
  static constexpr std::string_view full_name = "google.protobuf.StringValue";
  // Each field entry gives the field number, the kind that decides its wire handling, the schema
  // field name and the member it fills.
  static constexpr auto fields = std::make_tuple(field<1, kind::String>("value", &StringValueBox::value));
};

// google.protobuf.Empty and Int32Value members of oneofs.
template <class T>
struct EmptySchema {
  // Used by the specializations below for oneof members that carry no data; the empty tuple
  // declares no field.
  static constexpr std::string_view name = "Empty";
  static constexpr std::string_view full_name = "google.protobuf.Empty";
  static constexpr std::tuple<> fields{};
};

// T needs a member named value, which is read as field 1 with kind Int32. Item::ErrorCode and
// ResponseBody::Ping get their schema through this template.
template <class T>
struct Int32ValueSchema {
  static constexpr std::string_view name = "Int32Value";
  static constexpr std::string_view full_name = "google.protobuf.Int32Value";
  static constexpr auto fields = std::make_tuple(field<1, kind::Int32>("value", &T::value));
};

// ---------------------------------------------------------------- qk.data

template <>
struct EnumNames<qk::data::AlphaMode> {
  using E = qk::data::AlphaMode;
  // Each enum lists its named values. The tests show that a value missing from the list, such as
  // alpha_type 7, still decodes and is kept.
  static constexpr EnumName<E> values[] = {
      {E::Unknown, "Unknown"}, {E::Straight, "Straight"}, {E::Premultiplied, "Premultiplied"}};
};

template <>
struct EnumNames<qk::data::Direction> {
  using E = qk::data::Direction;
  // EffectDirection uses these ten names for direction and default_direction; available_directions
  // is a separate unsigned integer.
  static constexpr EnumName<E> values[] = {
      {E::None, "None"},         {E::TopLeft, "TopLeft"}, {E::Top, "Top"},       {E::TopRight, "TopRight"},
      {E::Left, "Left"},         {E::Center, "Center"},   {E::Right, "Right"},   {E::BottomLeft, "BottomLeft"},
      {E::Bottom, "Bottom"},     {E::BottomRight, "BottomRight"}};
};

template <>
struct Schema<qk::data::Uuid> {
  using T = qk::data::Uuid;
  static constexpr std::string_view name = "Uuid";
  static constexpr std::string_view full_name = "qk.data.Uuid";
  // One string field, named "string".
  static constexpr auto fields = std::make_tuple(field<1, kind::String>("string", &T::string));
};

template <>
struct Schema<qk::data::Color> {
  using T = qk::data::Color;
  static constexpr std::string_view name = "Color";
  static constexpr std::string_view full_name = "qk.data.Color";
  // All four components are Float fields, so each must arrive as ThirtyTwoBit. A varint red value
  // in the tests fails with a path that runs from Color.red out to ClientMessage.payload.
  static constexpr auto fields =
      std::make_tuple(field<1, kind::Float>("red", &T::red), field<2, kind::Float>("green", &T::green),
                      field<3, kind::Float>("blue", &T::blue), field<4, kind::Float>("alpha", &T::alpha));
};

template <>
struct Schema<qk::data::EffectInt> {
  using T = qk::data::EffectInt;
  static constexpr std::string_view name = "EffectInt";
  static constexpr std::string_view full_name = "qk.data.EffectInt";
  // When this member appears twice in a oneof, the blocks merge: value 3 from one block and max 10
  // from a later one both survive.
  static constexpr auto fields = std::make_tuple(
      field<1, kind::Int32>("value", &T::value), field<2, kind::Int32>("default_value", &T::default_value),
      field<3, kind::Int32>("min", &T::min), field<4, kind::Int32>("max", &T::max));
};

template <>
struct Schema<qk::data::EffectFloat> {
  using T = qk::data::EffectFloat;
  static constexpr std::string_view name = "EffectFloat";
  static constexpr std::string_view full_name = "qk.data.EffectFloat";
  // Same four-field layout as EffectInt, with Float fields that are each a 32-bit fixed-width
  // value.
  static constexpr auto fields = std::make_tuple(
      field<1, kind::Float>("value", &T::value), field<2, kind::Float>("default_value", &T::default_value),
      field<3, kind::Float>("min", &T::min), field<4, kind::Float>("max", &T::max));
};

template <>
struct Schema<qk::data::EffectDouble> {
  using T = qk::data::EffectDouble;
  static constexpr std::string_view name = "EffectDouble";
  static constexpr std::string_view full_name = "qk.data.EffectDouble";
  // Same layout again with Double fields, which take the SixtyFourBit wire type.
  static constexpr auto fields = std::make_tuple(
      field<1, kind::Double>("value", &T::value), field<2, kind::Double>("default_value", &T::default_value),
      field<3, kind::Double>("min", &T::min), field<4, kind::Double>("max", &T::max));
};

template <>
struct Schema<qk::data::EffectColor> {
  using T = qk::data::EffectColor;
  static constexpr std::string_view name = "EffectColor";
  static constexpr std::string_view full_name = "qk.data.EffectColor";
  // color and default_color are nested Color messages; an error inside color adds the pair
  // "EffectColor.color" to the path.
  static constexpr auto fields = std::make_tuple(field<1, kind::Message>("color", &T::color),
                                                 field<2, kind::Message>("default_color", &T::default_color));
};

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

template <>
struct Schema<qk::data::EffectVariable> {
  using T = qk::data::EffectVariable;
  static constexpr std::string_view name = "EffectVariable";
  static constexpr std::string_view full_name = "qk.data.EffectVariable";
  // The oneof is named "r#type", and that exact text appears in error paths. Each member pairs a
  // field number with a position counted from 1. A later member replaces an earlier one, while the
  // same member sent twice merges.
  static constexpr auto fields = std::make_tuple(
      field<1, kind::String>("name", &T::name), field<2, kind::String>("description", &T::description),
      oneof("r#type", &T::type, member<3, 1>("int", "Int"), member<4, 2>("float", "Float"),
            member<5, 3>("color", "Color"), member<6, 4>("direction", "Direction"),
            member<7, 5>("double", "Double")));
};

template <>
struct Schema<qk::data::Effect> {
  using T = qk::data::Effect;
  static constexpr std::string_view name = "Effect";
  static constexpr std::string_view full_name = "qk.data.Effect";
  // uuid is a nested Uuid message. variables is repeated, so each field 7 block appends one
  // EffectVariable.
  static constexpr auto fields = std::make_tuple(
      field<1, kind::Message>("uuid", &T::uuid), field<2, kind::Bool>("enabled", &T::enabled),
      field<3, kind::String>("name", &T::name), field<4, kind::String>("render_id", &T::render_id),
      field<5, kind::String>("behavior_description", &T::behavior_description),
      field<6, kind::String>("category", &T::category),
      field<7, kind::RepeatedMessage>("variables", &T::variables));
};

template <>
struct Schema<qk::data::Transformation> {
  using T = qk::data::Transformation;
  static constexpr std::string_view name = "Transformation";
  static constexpr std::string_view full_name = "qk.data.Transformation";
  // Repeated effects append across occurrences, while scalar fields take the last value seen.
  // rotation is an Int32, so a negative value such as -90 travels as a ten-byte varint. alpha_type
  // uses the AlphaMode names.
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

// ---------------------------------------------------------------- pictory

template <>
struct EnumNames<pictory::ContentType> {
  using E = pictory::ContentType;
  // An unnamed value such as 9 still decodes into content_type.
  static constexpr EnumName<E> values[] = {
      {E::Unknown, "Unknown"}, {E::Audio, "Audio"}, {E::Image, "Image"}, {E::Video, "Video"}};
};

template <>
struct Schema<pictory::MediaInfo> {
  using T = pictory::MediaInfo;
  static constexpr std::string_view name = "MediaInfo";
  static constexpr std::string_view full_name = "pictory.MediaInfo";
  // fps and duration are fixed 32-bit floats. Key 25 followed by only two bytes fails with
  // "MediaInfo.fps: buffer underflow".
  static constexpr auto fields = std::make_tuple(
      field<1, kind::String>("url", &T::url), field<2, kind::UInt32>("width", &T::width),
      field<3, kind::UInt32>("height", &T::height), field<4, kind::Float>("fps", &T::fps),
      field<5, kind::Float>("duration", &T::duration),
      field<6, kind::UInt32>("num_audio_channels", &T::num_audio_channels),
      field<7, kind::String>("codec", &T::codec), field<8, kind::String>("artist", &T::artist),
      field<9, kind::String>("title", &T::title), field<10, kind::Int32>("rotation", &T::rotation),
      field<11, kind::Enum>("content_type", &T::content_type),
      field<12, kind::Bool>("has_alpha_channel", &T::has_alpha_channel),
      field<13, kind::Bool>("supports_hw_decode", &T::supports_hw_decode));
};

template <>
struct Schema<pictory::Request> {
  using T = pictory::Request;
  static constexpr std::string_view name = "Request";
  static constexpr std::string_view full_name = "pictory.Request";
  // input and output are strings checked for UTF-8; a lone 80 byte in input fails as
  // "Request.input: invalid string value".
  static constexpr auto fields =
      std::make_tuple(field<1, kind::String>("input", &T::input), field<2, kind::String>("output", &T::output),
                      field<3, kind::Message>("transformation", &T::transformation));
};

template <>
struct Schema<pictory::Response> {
  using T = pictory::Response;
  static constexpr std::string_view name = "Response";
  static constexpr std::string_view full_name = "pictory.Response";
  // A Response may be empty: "0A 00" inside a ResponseEnvelope selects it with no metadata.
  static constexpr auto fields = std::make_tuple(field<1, kind::Message>("metadata", &T::metadata));
};

template <>
struct Schema<pictory::Error> {
  using T = pictory::Error;
  static constexpr std::string_view name = "Error";
  static constexpr std::string_view full_name = "pictory.Error";
  // An empty Error body, "12 00" inside a ResponseEnvelope, selects the error member.
  static constexpr auto fields = std::make_tuple(field<1, kind::String>("message", &T::message));
};

template <>
struct Schema<pictory::ResponseEnvelope> {
  using T = pictory::ResponseEnvelope;
  static constexpr std::string_view name = "ResponseEnvelope";
  static constexpr std::string_view full_name = "pictory.ResponseEnvelope";
  // When neither member is present, the result variant stays at index 0.
  static constexpr auto fields = std::make_tuple(
      oneof("result", &T::result, member<1, 1>("response", "Response"), member<2, 2>("error", "Error")));
};

// ---------------------------------------------------------------- tessary

template <>
struct Schema<tessary::Header> {
  using T = tessary::Header;
  static constexpr std::string_view name = "Header";
  static constexpr std::string_view full_name = "tessary.Header";
  // id is the only declared field: 0A 01 37 sets it to "7", and every other field number is
  // skipped.
  static constexpr auto fields = std::make_tuple(field<1, kind::String>("id", &T::id));
};

template <>
struct Schema<tessary::ProductInformation> {
  using T = tessary::ProductInformation;
  static constexpr std::string_view name = "ProductInformation";
  static constexpr std::string_view full_name = "tessary.ProductInformation";
  // build_date is UInt64, so all 64 bits survive, up to the maximum that ten varint bytes can
  // carry. The version parts are strings.
  static constexpr auto fields = std::make_tuple(
      field<1, kind::String>("product_name", &T::product_name),
      field<2, kind::String>("major_version", &T::major_version),
      field<3, kind::String>("minor_version", &T::minor_version),
      field<4, kind::String>("patch_version", &T::patch_version),
      field<5, kind::String>("build_number", &T::build_number), field<6, kind::UInt64>("build_date", &T::build_date));
};

template <>
struct Schema<tessary::Start> {
  using T = tessary::Start;
  static constexpr std::string_view name = "Start";
  static constexpr std::string_view full_name = "tessary.Start";
  // product_info is an optional nested message and stays empty unless field 1 appears.
  static constexpr auto fields = std::make_tuple(field<1, kind::Message>("product_info", &T::product_info),
                                                 field<2, kind::String>("show_directory", &T::show_directory));
};

template <>
struct Schema<tessary::ChangeShowDirectory> {
  using T = tessary::ChangeShowDirectory;
  static constexpr std::string_view name = "ChangeShowDirectory";
  static constexpr std::string_view full_name = "tessary.ChangeShowDirectory";
  // path is a single string field, read at field number 1.
  static constexpr auto fields = std::make_tuple(field<1, kind::String>("path", &T::path));
};

template <>
struct Schema<tessary::AddMediaReference> {
  using T = tessary::AddMediaReference;
  static constexpr std::string_view name = "AddMediaReference";
  static constexpr std::string_view full_name = "tessary.AddMediaReference";
  static constexpr auto fields =
      std::make_tuple(field<1, kind::String>("uuid", &T::uuid), field<2, kind::String>("url", &T::url));
};

template <>
struct Schema<tessary::DuplicateMediaReference> {
  using T = tessary::DuplicateMediaReference;
  static constexpr std::string_view name = "DuplicateMediaReference";
  static constexpr std::string_view full_name = "tessary.DuplicateMediaReference";
  // Both UUIDs are plain strings, source at field 1 and destination at field 2.
  static constexpr auto fields = std::make_tuple(field<1, kind::String>("source_uuid", &T::source_uuid),
                                                 field<2, kind::String>("dest_uuid", &T::dest_uuid));
};

template <>
struct Schema<tessary::ApplyTransformation> {
  using T = tessary::ApplyTransformation;
  static constexpr std::string_view name = "ApplyTransformation";
  static constexpr std::string_view full_name = "tessary.ApplyTransformation";
  // transformation is a singular message, so two field 2 blocks merge into one Transformation
  // instead of the second replacing the first.
  static constexpr auto fields = std::make_tuple(field<1, kind::String>("uuid", &T::uuid),
                                                 field<2, kind::Message>("transformation", &T::transformation));
};

template <>
struct Schema<tessary::RemoveMediaReferences> {
  using T = tessary::RemoveMediaReferences;
  static constexpr std::string_view name = "RemoveMediaReferences";
  static constexpr std::string_view full_name = "tessary.RemoveMediaReferences";
  // uuid is RepeatedString, one element per occurrence: three 0A 01 keys give "a", "b" and "c".
  // Any nonzero purge_asset varint reads as true.
  static constexpr auto fields = std::make_tuple(field<1, kind::RepeatedString>("uuid", &T::uuid),
                                                 field<2, kind::Bool>("purge_asset", &T::purge_asset));
};

template <>
struct Schema<tessary::Ping> {
  using T = tessary::Ping;
  static constexpr std::string_view name = "Ping";
  static constexpr std::string_view full_name = "tessary.Ping";
  // id is Int32 and keeps only the low 32 bits: FF FF FF FF 0F gives -1, and 80 80 80 80 10 gives
  // 0.
  static constexpr auto fields = std::make_tuple(field<1, kind::Int32>("id", &T::id));
};

template <>
struct Schema<tessary::RequestEnvelope> {
  using T = tessary::RequestEnvelope;
  static constexpr std::string_view name = "RequestEnvelope";
  static constexpr std::string_view full_name = "tessary.RequestEnvelope";
  // header is field 1, and the request oneof covers fields 2 to 8. Field 9 is undeclared and
  // skipped, so no member is set.
  static constexpr auto fields = std::make_tuple(
      field<1, kind::Message>("header", &T::header),
      oneof("request", &T::request, member<2, 1>("start", "Start"),
            member<3, 2>("change_show_directory", "ChangeShowDirectory"),
            member<4, 3>("add_media_reference", "AddMediaReference"),
            member<5, 4>("duplicate_media_reference", "DuplicateMediaReference"),
            member<6, 5>("apply_transformation", "ApplyTransformation"),
            member<7, 6>("remove_media_references", "RemoveMediaReferences"), member<8, 7>("ping", "Ping")));
};

template <>
struct Schema<tessary::ClientMessage> {
  using T = tessary::ClientMessage;
  static constexpr std::string_view name = "ClientMessage";
  static constexpr std::string_view full_name = "tessary.ClientMessage";
  // The oneof has one member, request, at field 1 and holding a RequestEnvelope. Errors inside it
  // end their path with "ClientMessage.payload".
  static constexpr auto fields = std::make_tuple(oneof("payload", &T::payload, member<1, 1>("request", "Request")));
};

template <>
struct Schema<tessary::MediaDetails> {
  using T = tessary::MediaDetails;
  static constexpr std::string_view name = "MediaDetails";
  static constexpr std::string_view full_name = "tessary.MediaDetails";
  // snapshot_url is declared as kind::StringValue, the google.protobuf.StringValue wrapper, not as
  // a plain string.
  static constexpr auto fields = std::make_tuple(field<1, kind::Message>("metadata", &T::metadata),
                                                 field<2, kind::StringValue>("snapshot_url", &T::snapshot_url));
};

template <>
struct Schema<tessary::Item::ErrorCode> : Int32ValueSchema<tessary::Item::ErrorCode> {};
template <>
struct Schema<tessary::Item::Pending> : EmptySchema<tessary::Item::Pending> {};

template <>
struct Schema<tessary::Item> {
  using T = tessary::Item;
  static constexpr std::string_view name = "Item";
  static constexpr std::string_view full_name = "tessary.Item";
  // The state oneof holds media at field 2, an Int32Value-shaped error code at field 3, or an
  // empty pending marker at field 4.
  static constexpr auto fields = std::make_tuple(
      field<1, kind::String>("uuid", &T::uuid),
      oneof("state", &T::state, member<2, 1>("media", "Media"), member<3, 2>("error_code", "ErrorCode"),
            member<4, 3>("pending", "Pending")));
};

template <>
struct Schema<tessary::ItemList> {
  using T = tessary::ItemList;
  static constexpr std::string_view name = "ItemList";
  static constexpr std::string_view full_name = "tessary.ItemList";
  // items is repeated, one Item per field 1 block.
  static constexpr auto fields = std::make_tuple(field<1, kind::RepeatedMessage>("items", &T::items));
};

template <>
struct Schema<tessary::Notification> {
  using T = tessary::Notification;
  static constexpr std::string_view name = "Notification";
  static constexpr std::string_view full_name = "tessary.Notification";
  static constexpr auto fields = std::make_tuple(field<1, kind::Message>("item", &T::item));
};

template <>
struct Schema<tessary::ErrorReply> {
  using T = tessary::ErrorReply;
  static constexpr std::string_view name = "ErrorReply";
  static constexpr std::string_view full_name = "tessary.ErrorReply";
  static constexpr auto fields =
      std::make_tuple(field<1, kind::Int32>("code", &T::code), field<2, kind::String>("message", &T::message));
};

// Four reply members carry no data and share the Empty layout; Ping has the Int32Value layout.
template <>
struct Schema<tessary::ResponseBody::AddMediaReference> : EmptySchema<tessary::ResponseBody::AddMediaReference> {};
template <>
struct Schema<tessary::ResponseBody::DuplicateMediaReference>
    : EmptySchema<tessary::ResponseBody::DuplicateMediaReference> {};
template <>
struct Schema<tessary::ResponseBody::ApplyTransformation> : EmptySchema<tessary::ResponseBody::ApplyTransformation> {
};
template <>
struct Schema<tessary::ResponseBody::RemoveMediaReferences>
    : EmptySchema<tessary::ResponseBody::RemoveMediaReferences> {};
// Ping's value is field 1 inside field 7. Encoding id -1 gives 3A 0B 08 followed by ten varint
// bytes.
template <>
struct Schema<tessary::ResponseBody::Ping> : Int32ValueSchema<tessary::ResponseBody::Ping> {};

template <>
struct Schema<tessary::ResponseBody> {
  using T = tessary::ResponseBody;
  static constexpr std::string_view name = "ResponseBody";
  static constexpr std::string_view full_name = "tessary.ResponseBody";
  // Start and ChangeShowDirectory pass a value member of their reply type as a third argument,
  // which the other five members lack. Field numbers and positions both run from 1 to 7 here.
  static constexpr auto fields = std::make_tuple(
      oneof("reply", &T::reply, member<1, 1>("start", "Start", &T::Start::value),
            member<2, 2>("change_show_directory", "ChangeShowDirectory", &T::ChangeShowDirectory::value),
            member<3, 3>("add_media_reference", "AddMediaReference"),
            member<4, 4>("duplicate_media_reference", "DuplicateMediaReference"),
            member<5, 5>("apply_transformation", "ApplyTransformation"),
            member<6, 6>("remove_media_references", "RemoveMediaReferences"), member<7, 7>("ping", "Ping")));
};

template <>
struct Schema<tessary::ReplyEnvelope> {
  using T = tessary::ReplyEnvelope;
  static constexpr std::string_view name = "ReplyEnvelope";
  static constexpr std::string_view full_name = "tessary.ReplyEnvelope";
  // header is field 1; the result oneof holds body at field 2 or error at field 3.
  static constexpr auto fields =
      std::make_tuple(field<1, kind::Message>("header", &T::header),
                      oneof("result", &T::result, member<2, 1>("body", "Body"), member<3, 2>("error", "Error")));
};

template <>
struct Schema<tessary::ServerMessage> {
  using T = tessary::ServerMessage;
  static constexpr std::string_view name = "ServerMessage";
  static constexpr std::string_view full_name = "tessary.ServerMessage";
  // Both members are length-delimited, so a varint on field 2 fails as "ServerMessage.payload:
  // invalid wire type: Varint (expected LengthDelimited)".
  static constexpr auto fields = std::make_tuple(oneof(
      "payload", &T::payload, member<1, 1>("response", "Response"), member<2, 2>("notification", "Notification")));
};

}  // namespace pb::detail
