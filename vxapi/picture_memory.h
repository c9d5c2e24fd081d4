// Picture buffers of FFmpeg's decoders. Installed on a decoder's context
// before it opens; called by FFmpeg from its decoding threads.
#pragma once

#include "av_types.h"

namespace vxapi::detail {

// A get_buffer2 that maps each large picture (more than LARGE_PICTURE_BYTES
// of samples: 4K at more than 8 bits, or more than 4K) on its own and gives
// it back to the system as soon as the last holder lets go. FFmpeg's own
// keeps released pictures in a pool for the next; a decoder that takes its
// next picture before it lets go of one its references no longer need (HEVC
// applies the new picture's reference set after allocating it) then keeps
// one picture more than its stream needs resident at every step, 30 MB for
// 4K 10-bit. A fresh mapping stays untouched until it is decoded into, by
// when the old one has left. Smaller pictures, and whatever it does not lay
// out itself (hardware frames, palettes, decoders that copy), go to FFmpeg's
// own, whose reuse costs no page faults.
int get_picture_buffer(AVCodecContext* context, AVFrame* frame, int flags);

inline constexpr size_t LARGE_PICTURE_BYTES = size_t{16} << 20;

}  // namespace vxapi::detail
