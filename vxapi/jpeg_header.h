// Reads the size and the EXIF orientation of a JPEG image from its bytes,
// without decoding it, so that opening a photo costs no pixel work.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace vxapi::detail {

struct JpegHeader {
  int width = 0;
  int height = 0;
  int orientation = 1;  // EXIF 1..8; 1 when absent or invalid
};

// Scans the markers up to the first frame header; every read is bounded by
// `data`. Empty when no frame header is found.
std::optional<JpegHeader> read_jpeg_header(std::span<const uint8_t> data);

// The ICC profile of a JPEG image, put together from its "ICC_PROFILE" APP2
// segments before the first scan; empty when it has none, or when a segment
// is missing, repeated or numbered beyond the count. Bounded by `data`.
std::vector<uint8_t> read_jpeg_icc_profile(std::span<const uint8_t> data);

// The Orientation tag (1..8) of IFD0 in EXIF data as other containers carry
// it (a TIFF header first, with or without a leading "Exif\0\0"); 1 when
// absent or invalid. Every read is bounded by `tiff`.
int exif_orientation_in_tiff(std::span<const uint8_t> tiff);

// How an EXIF orientation turns the stored picture upright: mirror it left to
// right first (when `mirror`), then rotate it clockwise by `rotation` degrees.
struct Orientation {
  bool mirror = false;
  int rotation = 0;
};
Orientation orientation_from_exif(int orientation);

}  // namespace vxapi::detail
