#include "tessary/db/models/convert.h"

#include <array>

#include "proto/codec.h"
#include "text/utf8.h"

namespace tessary::db::models {

namespace {

using proto::pictory::ContentType;
using proto::qk::data::AlphaMode;

// Indexed by the stored value; the last entry stands for an absent type.
constexpr std::array<ContentType, 5> CONTENT_TYPES = {ContentType::Unknown, ContentType::Audio, ContentType::Image,
                                                      ContentType::Video, ContentType::Unknown};

constexpr std::array<AlphaMode, 3> ALPHA_MODES = {AlphaMode::Straight, AlphaMode::Premultiplied, AlphaMode::Unknown};

}  // namespace

proto::pictory::MediaInfo media_info_from_asset(const Asset& asset) {
  proto::pictory::MediaInfo info;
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
  info.content_type =
      CONTENT_TYPES[asset.media_type ? static_cast<std::size_t>(*asset.media_type) : CONTENT_TYPES.size() - 1];
  info.has_alpha_channel = asset.has_alpha.value_or(false);
  info.supports_hw_decode = asset.supports_hw_decode.value_or(true);
  return info;
}

std::size_t media_info_bytes(const Asset& asset) { return proto::encoded_len(media_info_from_asset(asset)); }

proto::qk::data::Transformation transformation_message_from_record(const Transformation& transformation) {
  proto::qk::data::Transformation message;
  message.effects = transformation.effects;
  message.position = static_cast<float>(transformation.position);
  message.rotation = transformation.rotation;
  message.width = transformation.width;
  message.height = transformation.height;
  message.insets_top = transformation.insets_top;
  message.insets_left = transformation.insets_left;
  message.insets_right = transformation.insets_right;
  message.insets_bottom = transformation.insets_bottom;
  message.flip_horizontally = transformation.flip_mode.horizontal();
  message.flip_vertically = transformation.flip_mode.vertical();
  message.alpha_type = ALPHA_MODES[static_cast<std::size_t>(transformation.alpha_type)];
  message.use_default_native_rotation = transformation.use_default_native_rotation;
  return message;
}

}  // namespace tessary::db::models
