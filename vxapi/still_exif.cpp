#include "still_exif.h"

#include "jpeg_header.h"

#include <cstring>

namespace vxapi::detail {
namespace {

constexpr uint8_t PNG_SIGNATURE[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

uint32_t big32(std::span<const uint8_t> data, size_t at) {
  return uint32_t{data[at]} << 24 | uint32_t{data[at + 1]} << 16 | uint32_t{data[at + 2]} << 8 | data[at + 3];
}

uint32_t little32(std::span<const uint8_t> data, size_t at) {
  return uint32_t{data[at + 3]} << 24 | uint32_t{data[at + 2]} << 16 | uint32_t{data[at + 1]} << 8 | data[at];
}

bool is_png(std::span<const uint8_t> file) {
  return file.size() >= sizeof PNG_SIGNATURE && std::memcmp(file.data(), PNG_SIGNATURE, sizeof PNG_SIGNATURE) == 0;
}

// The body of the first PNG chunk of `type`; with `before_pixels`, only one
// that comes before the first "IDAT".
std::optional<std::span<const uint8_t>> png_chunk(std::span<const uint8_t> file, const char* type, bool before_pixels) {
  if (!is_png(file)) return std::nullopt;
  size_t at = sizeof PNG_SIGNATURE;
  while (file.size() - at >= 12) {
    const uint32_t length = big32(file, at);
    if (length > file.size() - at - 12) return std::nullopt;
    const auto name = file.subspan(at + 4, 4);
    if (std::memcmp(name.data(), type, 4) == 0) return file.subspan(at + 8, length);
    if (before_pixels && std::memcmp(name.data(), "IDAT", 4) == 0) return std::nullopt;
    if (std::memcmp(name.data(), "IEND", 4) == 0) return std::nullopt;
    at += size_t{length} + 12;
  }
  return std::nullopt;
}

// The body of WebP's "EXIF" chunk inside its RIFF container.
std::optional<std::span<const uint8_t>> webp_exif(std::span<const uint8_t> file) {
  if (file.size() < 12 || std::memcmp(file.data(), "RIFF", 4) != 0 || std::memcmp(file.data() + 8, "WEBP", 4) != 0) {
    return std::nullopt;
  }
  size_t at = 12;
  while (file.size() - at >= 8) {
    const uint32_t length = little32(file, at + 4);
    if (length > file.size() - at - 8) return std::nullopt;
    if (std::memcmp(file.data() + at, "EXIF", 4) == 0) return file.subspan(at + 8, length);
    // Chunks are padded to even sizes, but a last chunk may lack its pad
    // byte: the step is taken only while something follows it.
    const size_t step = size_t{length} + 8 + (length & 1);
    if (step >= file.size() - at) break;
    at += step;
  }
  return std::nullopt;
}

}  // namespace

int container_exif_orientation(std::span<const uint8_t> file) {
  // eXIf may follow the pixels in files written before it was registered.
  auto exif = png_chunk(file, "eXIf", false);
  if (!exif) exif = webp_exif(file);
  return exif ? exif_orientation_in_tiff(*exif) : 1;
}

}  // namespace vxapi::detail
