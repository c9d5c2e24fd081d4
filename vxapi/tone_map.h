// Brings high-dynamic-range video frames (PQ or HLG transfer) into the SDR
// BT.709 picture a thumbnail shows. Called by the renderer on its thread for
// each decoded frame it is about to place; pure function of its inputs.
#pragma once

#include "av_types.h"

namespace vxapi::detail {

// True when `frame` carries a PQ (SMPTE ST 2084) or HLG transfer.
bool is_hdr(const AVFrame& frame);

// The frame as 8-bit full-range RGB (GBRP) in BT.709 primaries and transfer,
// resized to `width` x `height` before any per-pixel work, so that a 4K frame
// costs a resize and a thumbnail's worth of tone mapping. Highlights above
// SDR white are rolled off with the BT.2390 curve, from the picture's own
// peak (capped by the stream's light-level or mastering metadata) down to
// SDR white. Fails with Conversion for pixel formats it cannot read
// (anything but planar YUV of 8 to 16 bits).
Result<FramePtr> tone_map_to_sdr(const AVFrame& frame, int width, int height);

// The brightness, in cd/m², that all but the brightest thousandth of the
// pixels of `rgb` (GBRPF32, PQ-coded) stay below. Any float is accepted;
// NaN counts as no light.
double measured_peak(const AVFrame& rgb);

}  // namespace vxapi::detail
