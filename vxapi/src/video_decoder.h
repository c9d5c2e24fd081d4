// Decodes the exact frame at a time from the picture stream of a Media.
// Owned by the renderer next to the Media it reads; one thread only.
#pragma once

#include "media.h"

namespace vxapi_detail {

class VideoDecoder {
 public:
  // `media` must outlive the decoder. `threads` 0 picks one per core.
  static Result<VideoDecoder> open(Media& media, int threads);

  // The frame shown at `seconds` from the start: seeks to the keyframe before
  // it and decodes forward. A time past the end gives the last frame. Reads
  // and decode failures are bounded, so a damaged file ends with an error.
  Result<FramePtr> frame_at(double seconds);

 private:
  // Seeks to the keyframe before `seek_seconds`, then decodes up to `seconds`.
  Result<FramePtr> frame_from_keyframe_before(double seek_seconds, double seconds);

  VideoDecoder(Media& media, CodecContextPtr decoder) : media_(&media), decoder_(std::move(decoder)) {}

  Media* media_;
  CodecContextPtr decoder_;
};

// Decoder threads for pictures of this size: one per core, fewer for very
// large pictures so that frames in flight stay within a memory budget.
int decoder_threads(int width, int height, int requested);

}  // namespace vxapi_detail
