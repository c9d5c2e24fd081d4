// What PNG and WebP files say about themselves outside their pixels: the
// EXIF orientation (PNG's "eXIf" chunk, WebP's "EXIF" chunk). Pure functions
// of the file's bytes; every read is bounded by them.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace vxapi::detail {

// EXIF orientation 1..8 of a PNG or WebP file; 1 when it has none.
int container_exif_orientation(std::span<const uint8_t> file);

}  // namespace vxapi::detail
