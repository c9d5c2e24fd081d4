/*
 * Reads a JPEG's frame size, EXIF orientation and ICC profile by walking its marker segments up to
 * the first scan, never decoding pixels. for_each_segment is the one walker: it hands each segment
 * body, already checked to lie within the data, to a visitor from read_jpeg_header or
 * read_jpeg_icc_profile, which stops the walk by returning false. EXIF reading goes from an APP1
 * body through exif_orientation to exif_orientation_in_tiff, which other containers call directly,
 * and orientation_from_exif turns the resulting tag into a mirror and a clockwise rotation.
 */
#include "jpeg_header.h"

#include <cstring>

namespace vxapi::detail {
namespace {

// Callers must have checked that the bytes at `at` and `at + 1` exist.
uint16_t read16(std::span<const uint8_t> data, size_t at, bool big_endian) {
  return big_endian ? static_cast<uint16_t>(data[at] << 8 | data[at + 1])
                    : static_cast<uint16_t>(data[at + 1] << 8 | data[at]);
}

uint32_t read32(std::span<const uint8_t> data, size_t at, bool big_endian) {
  const uint32_t high = read16(data, at, big_endian);
  const uint32_t low = read16(data, at + 2, big_endian);
  // In little-endian order the first half read is the low one: bytes 08 00 00 00 give high 8 and
  // low 0, so the result is 8.
  return big_endian ? (high << 16 | low) : (low << 16 | high);
}

constexpr uint8_t EXIF[] = {'E', 'x', 'i', 'f', 0, 0};

// The Orientation tag of IFD0 in an APP1 "Exif" segment body, or 1.
int exif_orientation(std::span<const uint8_t> segment) {
  // Needs the six-byte prefix plus the eight-byte TIFF header; anything shorter means no
  // orientation.
  if (segment.size() < sizeof EXIF + 8 || std::memcmp(segment.data(), EXIF, sizeof EXIF) != 0) {
    return 1;
  }
  return exif_orientation_in_tiff(segment.subspan(sizeof EXIF));
}

bool is_frame_header(uint8_t marker) {
  // C4, C8 and CC share the range with the start-of-frame markers but are not frame headers.
  return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

// Calls `segment(marker, body)` for each marker segment before the first
// scan, until it returns false.
template <typename Visit>
void for_each_segment(std::span<const uint8_t> data, Visit segment) {
  // Without the start-of-image marker the data is not walked at all.
  if (data.size() < 4 || data[0] != 0xFF || data[1] != 0xD8) return;
  size_t at = 2;
  // Stops once fewer than four bytes remain, as a marker with its length field needs four.
  while (at + 4 <= data.size()) {
    if (data[at] != 0xFF) return;
    const uint8_t marker = data[at + 1];
    if (marker == 0xFF) {  // fill byte
      ++at;
      continue;
    }
    // Standalone markers carry no length field and are stepped over.
    if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
      at += 2;
      continue;
    }
    if (marker == 0xD9 || marker == 0xDA) return;
    // The length counts its own two bytes, so the body is length - 2 bytes starting at at + 4; a
    // length under 2 or one running past the data ends the walk.
    const size_t length = read16(data, at + 2, true);
    if (length < 2 || at + 2 + length > data.size()) return;
    if (!segment(marker, data.subspan(at + 4, length - 2))) return;
    at += 2 + length;
  }
}

constexpr uint8_t ICC_PROFILE[] = {'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0};

}  // namespace

std::vector<uint8_t> read_jpeg_icc_profile(std::span<const uint8_t> data) {
  // A profile too large for one segment is cut into numbered chunks (1 of
  // n, 2 of n ...), which writers need not store in order.
  std::vector<std::span<const uint8_t>> chunks;
  bool broken = false;
  for_each_segment(data, [&](uint8_t marker, std::span<const uint8_t> body) {
    if (marker != 0xE2 || body.size() < sizeof ICC_PROFILE + 2 ||
        std::memcmp(body.data(), ICC_PROFILE, sizeof ICC_PROFILE) != 0) {
      return true;
    }
    const size_t number = body[sizeof ICC_PROFILE], count = body[sizeof ICC_PROFILE + 1];
    // The first chunk seen fixes the count every later one must match; a count of 0 leaves no
    // slot, so that chunk already breaks the set.
    if (chunks.empty()) chunks.resize(count);
    if (number == 0 || count != chunks.size() || number > count || !chunks[number - 1].empty()) {
      broken = true;
      return false;
    }
    chunks[number - 1] = body.subspan(sizeof ICC_PROFILE + 2);
    return true;
  });
  std::vector<uint8_t> profile;
  if (broken) return profile;
  for (const auto& chunk : chunks) {
    // A slot never filled, including one whose chunk had no payload bytes, counts as missing and
    // drops the whole profile.
    if (chunk.empty()) return {};
    profile.insert(profile.end(), chunk.begin(), chunk.end());
  }
  return profile;
}

int exif_orientation_in_tiff(std::span<const uint8_t> tiff) {
  // Some writers keep the JPEG segment's "Exif" prefix in other containers.
  if (tiff.size() >= sizeof EXIF && std::memcmp(tiff.data(), EXIF, sizeof EXIF) == 0) {
    tiff = tiff.subspan(sizeof EXIF);
  }
  if (tiff.size() < 8) return 1;
  bool big_endian;
  if (tiff[0] == 'M' && tiff[1] == 'M') {
    big_endian = true;
  } else if (tiff[0] == 'I' && tiff[1] == 'I') {
    big_endian = false;
  } else {
    return 1;
  }
  if (read16(tiff, 2, big_endian) != 42) return 1;
  const uint32_t ifd = read32(tiff, 4, big_endian);
  // Written as a subtraction so a huge offset cannot overflow; the IFD needs room for its two-byte
  // entry count.
  if (ifd > tiff.size() || tiff.size() - ifd < 2) return 1;
  const uint16_t entries = read16(tiff, ifd, big_endian);
  for (uint32_t i = 0; i < entries; ++i) {
    // Each entry is 12 bytes: tag, type, count and a four-byte value field whose first two bytes
    // hold the SHORT orientation.
    const size_t entry = ifd + 2 + size_t{12} * i;
    if (entry + 12 > tiff.size()) break;
    // 0x0112 is the EXIF Orientation tag.
    if (read16(tiff, entry, big_endian) != 0x0112) continue;
    const int value = read16(tiff, entry + 8, big_endian);
    return value >= 1 && value <= 8 ? value : 1;
  }
  return 1;
}

std::optional<JpegHeader> read_jpeg_header(std::span<const uint8_t> data) {
  JpegHeader header;
  bool framed = false;  // no frame header before the scan: no picture
  for_each_segment(data, [&](uint8_t marker, std::span<const uint8_t> body) {
    // Later APP1 segments are still tried while the orientation is 1, so an APP1 that is not EXIF
    // does not hide a following EXIF one.
    if (marker == 0xE1 && header.orientation == 1) {
      header.orientation = exif_orientation(body);
    } else if (is_frame_header(marker)) {
      // The frame header body starts with one precision byte, then height and width, both
      // big-endian.
      if (body.size() >= 5) {
        header.height = read16(body, 1, true);
        header.width = read16(body, 3, true);
        framed = true;
      }
      // The walk ends at the first frame header even when it is too short, which leaves the result
      // empty.
      return false;
    }
    return true;
  });
  if (!framed) return std::nullopt;
  return header;
}

Orientation orientation_from_exif(int orientation) {
  // Example: 6 gives a 90-degree clockwise rotation with no mirror; values outside 2..8 leave the
  // picture unchanged.
  switch (orientation) {
    case 2: return {true, 0};
    case 3: return {false, 180};
    case 4: return {true, 180};
    case 5: return {true, 270};
    case 6: return {false, 90};
    case 7: return {true, 90};
    case 8: return {false, 270};
    default: return {false, 0};
  }
}

}  // namespace vxapi::detail
