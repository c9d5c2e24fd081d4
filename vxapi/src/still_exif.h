// What PNG and WebP files say about themselves outside their pixels: the
// EXIF orientation (PNG's "eXIf" chunk, WebP's "EXIF" chunk) and an animated
// PNG's frame count. Pure functions of the file's bytes; every read is bounded
// by them.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace vxapi_detail {

// EXIF orientation 1..8 of a PNG or WebP file; 1 when it has none.
int container_exif_orientation(std::span<const uint8_t> file);

// The frame count an animated PNG's "acTL" chunk states, when `head` (the
// file's start) holds one before the pixels.
std::optional<uint32_t> apng_frame_count(std::span<const uint8_t> head);

}  // namespace vxapi_detail
