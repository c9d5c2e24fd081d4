// When frames of a stream whose container times only its chunks are shown.
// Owned by one VideoDecoder; one thread only.
#pragma once

#include "av_types.h"

#include <cstdint>
#include <deque>
#include <utility>

namespace vxapi::detail {

// AVI gives each chunk one slot on screen and no presentation times. An
// MPEG-4 decoder that holds one frame back (B-frames, packed behind the
// P-frame with a placeholder chunk after them, as DivX and Xvid write them)
// gives out, at each chunk, the frame of the chunk before; FFmpeg names that
// frame by the chunk that made it come out. That is one slot late wherever
// the chunk before is empty: the delay frame such writers leave after the
// first picture, which the demuxer skips. Here the frame is named by the
// chunk sent before the one that made it come out.
class ChunkTimes {
 public:
  // Forgets every chunk; after a seek or a flush of the decoder.
  void clear() {
    sent_.clear();
    last_ = AV_NOPTS_VALUE;
  }

  // Notes a chunk the decoder took, by its decoding time.
  void sent(int64_t dts);

  // The slot of `frame`, which the decoder gave out while holding one frame
  // back; AV_NOPTS_VALUE when the chunks noted do not tell it.
  int64_t slot_of(const AVFrame& frame) const;

 private:
  // As many chunks as frame threads and the held frame can keep in flight.
  static constexpr size_t KEPT = 64;
  std::deque<std::pair<int64_t, int64_t>> sent_;  // a chunk's time, and the one sent before it
  int64_t last_ = AV_NOPTS_VALUE;
};

}  // namespace vxapi::detail
