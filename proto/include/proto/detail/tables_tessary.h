// Message tables of the package tessary, in field-number order. Names are the
// schema's; they appear in decode error paths and in debug text.
#pragma once

#include "proto/detail/tables_common.h"
#include "proto/detail/tables_pictory.h"
#include "proto/detail/tables_qk_data.h"
#include "proto/tessary.h"

namespace proto::detail {

// An empty id makes the body empty.
template <>
struct Schema<tessary::Header> {
  using T = tessary::Header;
  static constexpr std::string_view name = "Header";
  static constexpr std::string_view full_name = "tessary.Header";
  static constexpr auto fields = std::make_tuple(field<1, kind::String>("id", &T::id));
};

// build_date is UInt64, so it can take up to the full 64-bit varint range. The version parts are
// strings, each omitted when empty.
template <>
struct Schema<tessary::ProductInformation> {
  using T = tessary::ProductInformation;
  static constexpr std::string_view name = "ProductInformation";
  static constexpr std::string_view full_name = "tessary.ProductInformation";
  static constexpr auto fields = std::make_tuple(field<1, kind::String>("product_name", &T::product_name),
                                                 field<2, kind::String>("major_version", &T::major_version),
                                                 field<3, kind::String>("minor_version", &T::minor_version),
                                                 field<4, kind::String>("patch_version", &T::patch_version),
                                                 field<5, kind::String>("build_number", &T::build_number),
                                                 field<6, kind::UInt64>("build_date", &T::build_date));
};

// product_info is an optional message, written whenever it is set.
template <>
struct Schema<tessary::Start> {
  using T = tessary::Start;
  static constexpr std::string_view name = "Start";
  static constexpr std::string_view full_name = "tessary.Start";
  static constexpr auto fields = std::make_tuple(field<1, kind::Message>("product_info", &T::product_info),
                                                 field<2, kind::String>("show_directory", &T::show_directory));
};

// An empty path makes the body empty.
template <>
struct Schema<tessary::ChangeShowDirectory> {
  using T = tessary::ChangeShowDirectory;
  static constexpr std::string_view name = "ChangeShowDirectory";
  static constexpr std::string_view full_name = "tessary.ChangeShowDirectory";
  static constexpr auto fields = std::make_tuple(field<1, kind::String>("path", &T::path));
};

// Two string fields, each omitted when empty.
template <>
struct Schema<tessary::AddMediaReference> {
  using T = tessary::AddMediaReference;
  static constexpr std::string_view name = "AddMediaReference";
  static constexpr std::string_view full_name = "tessary.AddMediaReference";
  static constexpr auto fields =
      std::make_tuple(field<1, kind::String>("uuid", &T::uuid), field<2, kind::String>("url", &T::url));
};

// Like AddMediaReference, two string fields, each omitted when empty.
template <>
struct Schema<tessary::DuplicateMediaReference> {
  using T = tessary::DuplicateMediaReference;
  static constexpr std::string_view name = "DuplicateMediaReference";
  static constexpr std::string_view full_name = "tessary.DuplicateMediaReference";
  static constexpr auto fields = std::make_tuple(field<1, kind::String>("source_uuid", &T::source_uuid),
                                                 field<2, kind::String>("dest_uuid", &T::dest_uuid));
};

// transformation reuses the qk.data Transformation table, nested as an optional message.
template <>
struct Schema<tessary::ApplyTransformation> {
  using T = tessary::ApplyTransformation;
  static constexpr std::string_view name = "ApplyTransformation";
  static constexpr std::string_view full_name = "tessary.ApplyTransformation";
  static constexpr auto fields = std::make_tuple(field<1, kind::String>("uuid", &T::uuid),
                                                 field<2, kind::Message>("transformation", &T::transformation));
};

// Unlike single strings, every uuid entry is written, empty ones included. Example: {"x", ""}
// gives 1+2 + 1+1 = 5 bytes. purge_asset is written only when true.
template <>
struct Schema<tessary::RemoveMediaReferences> {
  using T = tessary::RemoveMediaReferences;
  static constexpr std::string_view name = "RemoveMediaReferences";
  static constexpr std::string_view full_name = "tessary.RemoveMediaReferences";
  static constexpr auto fields = std::make_tuple(field<1, kind::RepeatedString>("uuid", &T::uuid),
                                                 field<2, kind::Bool>("purge_asset", &T::purge_asset));
};

// An id of 0 is not written, so Ping{0} has an empty body.
template <>
struct Schema<tessary::Ping> {
  using T = tessary::Ping;
  static constexpr std::string_view name = "Ping";
  static constexpr std::string_view full_name = "tessary.Ping";
  static constexpr auto fields = std::make_tuple(field<1, kind::Int32>("id", &T::id));
};

// header is field 1, and the request oneof puts variant indices 1–7 on fields 2–8; field number =
// index + 1. header is written last into the buffer, so it comes first on the wire.
template <>
struct Schema<tessary::RequestEnvelope> {
  using T = tessary::RequestEnvelope;
  static constexpr std::string_view name = "RequestEnvelope";
  static constexpr std::string_view full_name = "tessary.RequestEnvelope";
  static constexpr auto fields = std::make_tuple(
      field<1, kind::Message>("header", &T::header),
      oneof("request", &T::request, member<2, 1>("start", "Start"),
            member<3, 2>("change_show_directory", "ChangeShowDirectory"),
            member<4, 3>("add_media_reference", "AddMediaReference"),
            member<5, 4>("duplicate_media_reference", "DuplicateMediaReference"),
            member<6, 5>("apply_transformation", "ApplyTransformation"),
            member<7, 6>("remove_media_references", "RemoveMediaReferences"), member<8, 7>("ping", "Ping")));
};

// A one-member oneof: any active index other than 1 makes the whole message encode to zero bytes.
template <>
struct Schema<tessary::ClientMessage> {
  using T = tessary::ClientMessage;
  static constexpr std::string_view name = "ClientMessage";
  static constexpr std::string_view full_name = "tessary.ClientMessage";
  static constexpr auto fields = std::make_tuple(oneof("payload", &T::payload, member<1, 1>("request", "Request")));
};

// snapshot_url is a StringValue. Unset, it costs nothing; set to "", it costs key plus zero
// length. Set to "ab", it costs 1 + 1 + 4 = 6 bytes.
template <>
struct Schema<tessary::MediaDetails> {
  using T = tessary::MediaDetails;
  static constexpr std::string_view name = "MediaDetails";
  static constexpr std::string_view full_name = "tessary.MediaDetails";
  static constexpr auto fields = std::make_tuple(field<1, kind::Message>("metadata", &T::metadata),
                                                 field<2, kind::StringValue>("snapshot_url", &T::snapshot_url));
};

// Takes name, full_name and a single Int32 field 1 on `value` from Int32ValueSchema. Error code 0
// gives an empty body, yet when selected in the oneof it still costs key plus zero length.
template <>
struct Schema<tessary::Item::ErrorCode> : Int32ValueSchema<tessary::Item::ErrorCode> {};
// No fields, so when selected the alternative costs exactly its key and a zero length, 2 bytes.
template <>
struct Schema<tessary::Item::Pending> : EmptySchema<tessary::Item::Pending> {};

// The state oneof puts indices 1–3 on fields 2–4, after uuid on field 1.
template <>
struct Schema<tessary::Item> {
  using T = tessary::Item;
  static constexpr std::string_view name = "Item";
  static constexpr std::string_view full_name = "tessary.Item";
  static constexpr auto fields =
      std::make_tuple(field<1, kind::String>("uuid", &T::uuid),
                      oneof("state", &T::state, member<2, 1>("media", "Media"), member<3, 2>("error_code", "ErrorCode"),
                            member<4, 3>("pending", "Pending")));
};

// Every item is written with its own key and length, in vector order.
template <>
struct Schema<tessary::ItemList> {
  using T = tessary::ItemList;
  static constexpr std::string_view name = "ItemList";
  static constexpr std::string_view full_name = "tessary.ItemList";
  static constexpr auto fields = std::make_tuple(field<1, kind::RepeatedMessage>("items", &T::items));
};

// item is an optional message, written whenever it is set.
template <>
struct Schema<tessary::Notification> {
  using T = tessary::Notification;
  static constexpr std::string_view name = "Notification";
  static constexpr std::string_view full_name = "tessary.Notification";
  static constexpr auto fields = std::make_tuple(field<1, kind::Message>("item", &T::item));
};

// code 0 and an empty message are both omitted.
template <>
struct Schema<tessary::ErrorReply> {
  using T = tessary::ErrorReply;
  static constexpr std::string_view name = "ErrorReply";
  static constexpr std::string_view full_name = "tessary.ErrorReply";
  static constexpr auto fields =
      std::make_tuple(field<1, kind::Int32>("code", &T::code), field<2, kind::String>("message", &T::message));
};

// These four reply alternatives carry no data. Each inherits the empty field tuple and encodes
// only as key plus zero length when selected.
template <>
struct Schema<tessary::ResponseBody::AddMediaReference> : EmptySchema<tessary::ResponseBody::AddMediaReference> {};
template <>
struct Schema<tessary::ResponseBody::DuplicateMediaReference>
    : EmptySchema<tessary::ResponseBody::DuplicateMediaReference> {};
template <>
struct Schema<tessary::ResponseBody::ApplyTransformation> : EmptySchema<tessary::ResponseBody::ApplyTransformation> {};
template <>
struct Schema<tessary::ResponseBody::RemoveMediaReferences>
    : EmptySchema<tessary::ResponseBody::RemoveMediaReferences> {};
// The Ping reply's `value` becomes Int32 field 1, omitted when 0.
template <>
struct Schema<tessary::ResponseBody::Ping> : Int32ValueSchema<tessary::ResponseBody::Ping> {};

// The first two members carry projections: their variant alternatives are records, and what is
// encoded is the record's `value` member. The other five are encoded as the alternatives
// themselves. Numbers equal indices, 1–7.
template <>
struct Schema<tessary::ResponseBody> {
  using T = tessary::ResponseBody;
  static constexpr std::string_view name = "ResponseBody";
  static constexpr std::string_view full_name = "tessary.ResponseBody";
  static constexpr auto fields = std::make_tuple(
      oneof("reply", &T::reply, member<1, 1>("start", "Start", &T::Start::value),
            member<2, 2>("change_show_directory", "ChangeShowDirectory", &T::ChangeShowDirectory::value),
            member<3, 3>("add_media_reference", "AddMediaReference"),
            member<4, 4>("duplicate_media_reference", "DuplicateMediaReference"),
            member<5, 5>("apply_transformation", "ApplyTransformation"),
            member<6, 6>("remove_media_references", "RemoveMediaReferences"), member<7, 7>("ping", "Ping")));
};

// header is field 1; the result oneof puts indices 1–2 on fields 2–3.
template <>
struct Schema<tessary::ReplyEnvelope> {
  using T = tessary::ReplyEnvelope;
  static constexpr std::string_view name = "ReplyEnvelope";
  static constexpr std::string_view full_name = "tessary.ReplyEnvelope";
  static constexpr auto fields =
      std::make_tuple(field<1, kind::Message>("header", &T::header),
                      oneof("result", &T::result, member<2, 1>("body", "Body"), member<3, 2>("error", "Error")));
};

// Indices 1 and 2 map to fields 1 and 2; any other active index encodes nothing.
template <>
struct Schema<tessary::ServerMessage> {
  using T = tessary::ServerMessage;
  static constexpr std::string_view name = "ServerMessage";
  static constexpr std::string_view full_name = "tessary.ServerMessage";
  static constexpr auto fields = std::make_tuple(oneof("payload", &T::payload, member<1, 1>("response", "Response"),
                                                       member<2, 2>("notification", "Notification")));
};

}  // namespace proto::detail
