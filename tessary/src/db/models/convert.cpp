/*
 * Maps between the stored Asset and the MediaInfo message, and from a stored Transformation to its
 * outgoing message. Media types go through one four-entry table, searched by one column going out
 * and by the other coming in. Alpha types index a three-entry table by their numeric value. Absent
 * metadata is filled with defaults on the way out, while every field coming in is stored as
 * present.
 */
#include "tessary/db/models/convert.h"

#include <array>
#include <utility>

#include "proto/codec.h"
#include "text/utf8.h"

namespace tessary::db::models {

namespace {

using proto::pictory::ContentType;
using proto::qk::data::AlphaMode;

// The one table of media types, read one way for the renderer's metadata and
// the other way for the stored asset.
constexpr std::array<std::pair<MediaType, ContentType>, 4> MEDIA_TYPES = {{
    {MediaType::Unknown, ContentType::Unknown},
    {MediaType::Audio, ContentType::Audio},
    {MediaType::Image, ContentType::Image},
    {MediaType::Video, ContentType::Video},
}};

// Indexed by AlphaType's numeric value, so the order must follow AlphaType: Straight,
// Premultiplied, then Disabled, which is sent as Unknown.
constexpr std::array<AlphaMode, 3> ALPHA_MODES = {AlphaMode::Straight, AlphaMode::Premultiplied, AlphaMode::Unknown};

// An absent stored type travels as Unknown.
ContentType content_type_of(std::optional<MediaType> media_type) {
  // A nullopt compares unequal to every entry, so it falls through to the final Unknown.
  for (const auto& [stored, sent] : MEDIA_TYPES) {
    if (media_type == stored) return sent;
  }
  return ContentType::Unknown;
}

MediaType media_type_of(ContentType content_type) {
  for (const auto& [stored, sent] : MEDIA_TYPES) {
    if (content_type == sent) return stored;
  }
  // The child may know kinds this service does not.
  return MediaType::Unknown;
}

}  // namespace

proto::pictory::MediaInfo media_info_from_asset(const Asset& asset) {
  proto::pictory::MediaInfo info;
  // Lossy, so a url whose bytes are not UTF-8 still yields a message.
  info.url = text::to_utf8_lossy(asset.url);
  info.width = asset.width.value_or(0);
  info.height = asset.height.value_or(0);
  info.fps = asset.fps.value_or(0.0f);
  info.duration = asset.duration.value_or(0.0f);
  info.num_audio_channels = asset.num_audio_channel.value_or(0);
  info.codec = asset.codec_type.value_or("");
  info.artist = asset.artist.value_or("");
  info.title = asset.title.value_or("");
  info.rotation = asset.rotation.value_or(0);
  info.content_type = content_type_of(asset.media_type);
  info.has_alpha_channel = asset.has_alpha.value_or(false);
  // Unlike every other default, an absent decoder flag is reported as true.
  info.supports_hw_decode = asset.supports_hw_decode.value_or(true);
  return info;
}

void apply_media_info(Asset& asset, const proto::pictory::MediaInfo& info) {
  // Each member gets a plain value, so zeros and empty texts become present rather than absent.
  // The key and the dates are never touched.
  asset.url = info.url;
  asset.width = info.width;
  asset.height = info.height;
  asset.fps = info.fps;
  asset.duration = info.duration;
  asset.num_audio_channel = info.num_audio_channels;
  asset.codec_type = info.codec;
  asset.artist = info.artist;
  asset.title = info.title;
  asset.rotation = info.rotation;
  asset.media_type = media_type_of(info.content_type);
  asset.supports_hw_decode = info.supports_hw_decode;
  asset.has_alpha = info.has_alpha_channel;
}

// Builds the whole message just to measure it, so the cost grows with the asset's texts.
std::size_t media_info_bytes(const Asset& asset) { return proto::encoded_len(media_info_from_asset(asset)); }

proto::qk::data::Transformation transformation_message_from_record(const Transformation& transformation) {
  proto::qk::data::Transformation message;
  message.effects = transformation.effects;
  // The record keeps the position wider than a float. The cast rounds it to the nearest float, so
  // 0.1 becomes 0.1f.
  message.position = static_cast<float>(transformation.position);
  message.rotation = transformation.rotation;
  message.width = transformation.width;
  message.height = transformation.height;
  message.insets_top = transformation.insets_top;
  message.insets_left = transformation.insets_left;
  message.insets_right = transformation.insets_right;
  message.insets_bottom = transformation.insets_bottom;
  // Only the two named bits are read; any other bits in the flip mode are dropped.
  message.flip_horizontally = transformation.flip_mode.horizontal();
  message.flip_vertically = transformation.flip_mode.vertical();
  message.alpha_type = ALPHA_MODES[static_cast<std::size_t>(transformation.alpha_type)];
  message.use_default_native_rotation = transformation.use_default_native_rotation;
  return message;
}

}  // namespace tessary::db::models
