/*
 * Builds pictory's reply envelopes: media_info copies a decoder's MediaData into a MediaInfo under
 * the given url, and metadata_reply or error_reply wraps that info or a message text as the
 * envelope's content.
 */
#include "pictory/app/reply.h"

namespace pictory {

pb::pictory::MediaInfo media_info(std::string url, const qk::vxapi::MediaData& media) {
  // The content type is converted by its number, so the two enums must keep matching values.
  return pb::pictory::MediaInfo{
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
      .content_type = static_cast<pb::pictory::ContentType>(media.content_type),
      .has_alpha_channel = media.has_alpha_channel,
      .supports_hw_decode = media.supports_hw_decode,
  };
}

pb::pictory::ResponseEnvelope metadata_reply(pb::pictory::MediaInfo info) {
  return pb::pictory::ResponseEnvelope{pb::pictory::Response{std::move(info)}};
}

pb::pictory::ResponseEnvelope error_reply(std::string message) {
  return pb::pictory::ResponseEnvelope{pb::pictory::Error{std::move(message)}};
}

}  // namespace pictory
