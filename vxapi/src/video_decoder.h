// Decodes the exact frame at a time from the picture stream of a Media.
// Owned by the renderer next to the Media it reads; one thread only.
#pragma once

#include "media.h"

#include <optional>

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

  // The search for the frame shown at `target` (stream time base).
  struct FrameSearch {
    int64_t target;
    int64_t step;    // ticks per frame at a constant rate, 0 if unknown
    FramePtr shown;  // latest frame not after the target
    FramePtr frame;  // receives the next frame
  };

  // Takes every finished frame out of the decoder; a value once the search
  // has its answer (the frame, or a failure), none while it goes on.
  std::optional<Result<FramePtr>> take_frames(FrameSearch& search);

  VideoDecoder(Media& media, CodecContextPtr decoder, int64_t frame_step)
      : media_(&media), decoder_(std::move(decoder)), frame_step_(frame_step) {}

  Media* media_;
  CodecContextPtr decoder_;
  int64_t frame_step_;  // see FrameSearch::step
};

// Decoder threads for pictures of this size: one per core, fewer for very
// large pictures so that frames in flight stay within a memory budget.
int decoder_threads(int width, int height, int requested);

}  // namespace vxapi_detail
