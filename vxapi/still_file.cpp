/*
 * Recognises still pictures by their first bytes and routes each one to its own header reader and
 * decoder. Callers first use sniff_still_format, then open_still_file, which fills MediaInfo, then
 * decode_still_file. The StillFile that open_still_file returns carries the format and path to the
 * decoder. It also carries a memory mapping for every format except TIFF and PNG.
 */
#include "still_file.h"

#include "media.h"
#include "still_decoders.h"

#include <cstring>

namespace vxapi::detail {
namespace {

// Data shorter than the prefix gives false, so no byte past its end is read.
bool starts_with(std::span<const uint8_t> data, std::initializer_list<uint8_t> prefix) {
  return data.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), data.begin());
}

// Brands of HEIF files whose primary item is one picture. Sequences ("msf1",
// "hevc", "avis") hold video and stay with FFmpeg.
bool is_still_heif_brand(std::span<const uint8_t> brand) {
  static constexpr const char* BRANDS[] = {"heic", "heix", "heim", "heis", "mif1", "avif"};
  for (const char* name : BRANDS) {
    if (std::memcmp(brand.data(), name, 4) == 0) return true;
  }
  return false;
}

}  // namespace

// The checks run in a fixed order. JPEG XL is matched either as a bare codestream starting FF 0A
// or as its 12-byte container signature. The PNG test comes last and decides the answer when no
// other format matches.
std::optional<StillFormat> sniff_still_format(std::span<const uint8_t> head) {
  if (starts_with(head, {0xFF, 0xD8, 0xFF})) return StillFormat::Jpeg;
  if (starts_with(head, {'I', 'I', 42, 0}) || starts_with(head, {'M', 'M', 0, 42})) return StillFormat::Tiff;
  if (starts_with(head, {0xFF, 0x0A}) ||
      starts_with(head, {0, 0, 0, 0x0C, 'J', 'X', 'L', ' ', 0x0D, 0x0A, 0x87, 0x0A})) {
    return StillFormat::JpegXl;
  }
  // An extended WebP header ("VP8X") whose flags say animated.
  constexpr uint8_t WEBP_ANIMATED = 0x02;
  // The flags byte sits at offset 20, after "RIFF" (0–3), the size (4–7), "WEBP" (8–11), "VP8X"
  // (12–15) and the chunk size (16–19). A WebP without the animated flag gets no format here.
  if (head.size() >= 21 && std::memcmp(head.data(), "RIFF", 4) == 0 &&
      std::memcmp(head.data() + 8, "WEBPVP8X", 8) == 0 && (head[20] & WEBP_ANIMATED)) {
    return StillFormat::AnimatedWebp;
  }
  // An ISO box "ftyp" whose major brand names a still picture.
  if (head.size() >= 12 && std::memcmp(head.data() + 4, "ftyp", 4) == 0 && is_still_heif_brand(head.subspan(8, 4))) {
    return StillFormat::Heif;
  }
  return sniff_png(head);
}

// The size limit is checked before any buffer is allocated.
Result<FramePtr> allocate_frame(int width, int height, AVPixelFormat format) {
  if (!acceptable_size(width, height)) return std::unexpected(size_refused("decoded picture", width, height));
  FramePtr frame = make_frame();
  frame->width = width;
  frame->height = height;
  frame->format = format;
  if (av_frame_get_buffer(frame.get(), 0) < 0) throw std::bad_alloc();
  return frame;
}

Result<StillFile> open_still_file(const std::string& path, StillFormat format, MediaInfo& info) {
  StillFile still;
  still.format = format;
  still.path = path;
  // libtiff and libpng read the file themselves, so that its pixels pass
  // through a buffer and never stay in memory; the other decoders read the
  // file from memory.
  if (format != StillFormat::Tiff && format != StillFormat::Png) {
    // For TIFF and PNG, still.bytes stays empty and their decoders work from still.path.
    auto mapping = MappedFile::open(path);
    if (!mapping) return std::unexpected(mapping.error());
    still.mapping = std::move(*mapping);
    still.bytes = still.mapping.bytes();
  }
  info.kind = MediaKind::Still;
  Result<void> described;
  switch (format) {
    case StillFormat::Jpeg: described = describe_jpeg(still, info); break;
    case StillFormat::Tiff: described = describe_tiff(still, info); break;
    case StillFormat::Heif: described = describe_heif(still, info); break;
    case StillFormat::JpegXl: described = describe_jpeg_xl(still, info); break;
    case StillFormat::AnimatedWebp: described = describe_webp(still, info); break;
    case StillFormat::Png: described = describe_png(still, info); break;
  }
  if (!described) return std::unexpected(described.error());
  // Checked again here for every format, whatever each describer enforced.
  if (!acceptable_size(info.stored_width, info.stored_height)) {
    return std::unexpected(size_refused("picture", info.stored_width, info.stored_height));
  }
  // The displayed size starts as the stored size, whatever rotation the describer recorded.
  info.width = info.stored_width;
  info.height = info.stored_height;
  return still;
}

// Only JPEG, TIFF and PNG use reduction; for example, reduction 2 turns 4000×3000 into 1000×750.
// The other formats decode at full size.
Result<FramePtr> decode_still_file(const StillFile& still, int reduction) {
  switch (still.format) {
    case StillFormat::Jpeg: return decode_jpeg(still, reduction);
    case StillFormat::Tiff: return decode_tiff(still, reduction);
    case StillFormat::Heif: return decode_heif(still);
    case StillFormat::JpegXl: return decode_jpeg_xl(still);
    case StillFormat::AnimatedWebp: return decode_webp(still);
    case StillFormat::Png: return decode_png(still, reduction);
  }
  // Reached only when format holds a value outside the listed enumerators.
  return fail(RenderError::NoDecoder, "unknown still format");
}

}  // namespace vxapi::detail
