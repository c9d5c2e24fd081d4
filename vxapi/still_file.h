// Stills that FFmpeg decodes badly, whole or not at all (JPEG, TIFF,
// HEIF/AVIF, JPEG XL, animated WebP, truecolour PNG), read through the library made for each format. Called by
// open_media and the renderer on the renderer's thread; every call owns what
// it allocates.
#pragma once

#include "av_types.h"
#include "mapped_file.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vxapi::detail {

struct MediaInfo;

enum class StillFormat { Jpeg, Tiff, Heif, JpegXl, AnimatedWebp, Png };

// The format a file's first bytes name, when it is one of the above. HEIF
// files count only when their brand is a still picture (not a sequence),
// WebP files only when animated, PNG files only when truecolour, neither
// interlaced nor animated (FFmpeg reads the others).
std::optional<StillFormat> sniff_still_format(std::span<const uint8_t> head);

// An opened still: where it is and, for the decoders that read from memory,
// its bytes, mapped at open so that only the pages a decoder reads are
// loaded. `bytes` points into `mapping` and moves with it.
struct StillFile {
  StillFormat format = StillFormat::Jpeg;
  std::string path;
  MappedFile mapping;
  std::span<const uint8_t> bytes;
};

// Reads `path` as a still of `format`, filling the kind, codec, stored size,
// orientation and alpha of `info` from the header alone. Refuses pictures
// beyond the size limits before any picture memory is allocated.
Result<StillFile> open_still_file(const std::string& path, StillFormat format, MediaInfo& info);

// Decodes the still in its stored orientation, at 1/2^reduction of its size
// where the format can (JPEG, TIFF, PNG), else at full size.
Result<FramePtr> decode_still_file(const StillFile& still, int reduction);

// A frame of the given size and pixel format with its buffers allocated.
Result<FramePtr> allocate_frame(int width, int height, AVPixelFormat format);

}  // namespace vxapi::detail
