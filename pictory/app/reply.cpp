/*
 * Turns a request's outcome into the envelope the loop encodes: either the media's metadata as a
 * Response or a text as an Error.
 */
#include "reply.h"

namespace pictory {

proto::pictory::MediaInfo media_info(std::string url, const pictory::bridge::MediaData& media) {
  // Fields are copied one to one. The content type is converted by its number, so both
  // enumerations must number their members alike.
  return proto::pictory::MediaInfo{
      .url = std::move(url),
      .width = media.width,
      .height = media.height,
      .fps = media.fps,
      .duration = media.duration,
      .num_audio_channels = media.num_audio_channels,
      .codec = media.codec,
      .artist = media.artist,
      .title = media.title,
      .rotation = media.rotation,
      .content_type = static_cast<proto::pictory::ContentType>(media.content_type),
      .has_alpha_channel = media.has_alpha_channel,
      .supports_hw_decode = media.supports_hw_decode,
  };
}

proto::pictory::ResponseEnvelope metadata_reply(proto::pictory::MediaInfo info) {
  return proto::pictory::ResponseEnvelope{proto::pictory::Response{std::move(info)}};
}

proto::pictory::ResponseEnvelope error_reply(std::string message) {
  return proto::pictory::ResponseEnvelope{proto::pictory::Error{std::move(message)}};
}

}  // namespace pictory
