// The rotation and mirror a HEIF file gives its primary picture (its "irot"
// and "imir" properties, applied in the order the file lists them), read
// from the file's boxes without decoding. Pure function of its input.
#pragma once

#include "jpeg_header.h"

#include <cstdint>
#include <span>

namespace vxapi::detail {

// How the stored primary picture turns upright, in the same terms as EXIF:
// mirror left to right first, then rotate clockwise. No turn when the file
// has none or its boxes cannot be read; every read is bounded by `file`.
Orientation heif_orientation(std::span<const uint8_t> file);

}  // namespace vxapi::detail
