// The crop, rotation and mirror a HEIF file gives its primary picture (its
// "clap", "irot" and "imir" properties, applied in the order the file lists
// them, as libheif does), read from the file's boxes without decoding. Pure
// functions of their input.
#pragma once

#include "jpeg_header.h"

#include <cstdint>
#include <optional>
#include <span>

namespace vxapi::detail {

// How the stored primary picture turns upright, in the same terms as EXIF:
// mirror left to right first, then rotate clockwise. No turn when the file
// has none or its boxes cannot be read; every read is bounded by `file`.
Orientation heif_orientation(std::span<const uint8_t> file);

// The part of the stored picture a viewer sees, in stored pixels.
struct StoredCrop {
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
};

struct HeifView {
  Orientation orientation;
  std::optional<StoredCrop> crop;  // none when the file shows all of it
};

// The orientation and the crop of the primary picture, whose stored size is
// `width` x `height`. A crop that leaves nothing, or whose fractions cannot
// be read, is ignored.
HeifView heif_view(std::span<const uint8_t> file, int width, int height);

}  // namespace vxapi::detail
