// Pictures of 5 or 6 bits per channel (RGB555/565 and their BGR twins, as
// MS Video 1, QuickTime RLE and RPZA decode to). Pure functions, any thread.
#pragma once

#include "av_types.h"

namespace vxapi::detail {

bool is_packed_16_bit_rgb(int format);

// The frame as 8-bit RGB0, each channel widened by repeating its top bits,
// so that full intensity stays 255 (shifting alone would give 248).
Result<FramePtr> widen_packed_rgb(const AVFrame& frame);

}  // namespace vxapi::detail
