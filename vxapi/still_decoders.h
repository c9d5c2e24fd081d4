// One header reader and one decoder per still format; still_file.cpp picks
// among them. Same contract as still_file.h: the renderer's thread, and each
// call owns the library handles it opens.
#pragma once

#include "media.h"
#include "still_file.h"

namespace vxapi::detail {

// The PNGs read here rather than by FFmpeg: truecolour of 8 or 16 bits and
// interlaced ones of every colour type, none animated, no grey one with a
// colour profile.
std::optional<StillFormat> sniff_png(std::span<const uint8_t> head);

// Fill codec, stored size, rotation, mirror and alpha of `info`; refuse sizes
// beyond the limits.
Result<void> describe_jpeg(const StillFile& still, MediaInfo& info);
Result<void> describe_tiff(const StillFile& still, MediaInfo& info);
Result<void> describe_heif(const StillFile& still, MediaInfo& info);
Result<void> describe_jpeg_xl(const StillFile& still, MediaInfo& info);
Result<void> describe_webp(const StillFile& still, MediaInfo& info);
Result<void> describe_png(const StillFile& still, MediaInfo& info);

// The picture in stored orientation (the orientation is left to the
// renderer, as for every still); JPEG, TIFF and PNG at 1/2^reduction of its
// size.
Result<FramePtr> decode_jpeg(const StillFile& still, int reduction);
Result<FramePtr> decode_tiff(const StillFile& still, int reduction);
Result<FramePtr> decode_heif(const StillFile& still);
Result<FramePtr> decode_jpeg_xl(const StillFile& still);
Result<FramePtr> decode_webp(const StillFile& still);
Result<FramePtr> decode_png(const StillFile& still, int reduction);

}  // namespace vxapi::detail
