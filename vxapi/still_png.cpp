// Truecolour PNG (RGB and RGBA, 8 or 16 bits) and every interlaced PNG
// through libpng, read from the file a row at a time and reduced as it goes,
// so that a 100-megapixel 16-bit picture never exists at full size in
// memory: an interlaced one a pass at a time, each pixel added where it
// falls. The other PNGs (palette and grey stored row after row, animated)
// stay with FFmpeg, whose pictures of them take at most 4 bytes a pixel, and
// so do grey ones with a colour profile, which is applied to grey pixels.
#include "colour_profile.h"
#include "interlaced_reducer.h"
#include "jpeg_header.h"
#include "still_decoders.h"
#include "still_reducer.h"

#include <png.h>

#include <algorithm>
#include <bit>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace vxapi::detail {
namespace {

// EXIF is a few kilobytes; a larger "eXIf" chunk is not read.
constexpr uint32_t MAX_EXIF_BYTES = 1 << 20;
// Chunks walked looking for "eXIf"; a file of more is not searched further.
constexpr int MAX_CHUNKS = 1 << 20;

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// libpng ends a failed call by a long jump back into the call that set it
// up; the guarded calls below hold nothing with a destructor. Its messages
// are kept for the error reply instead of reaching standard error.
[[noreturn]] void on_png_error(png_structp png, png_const_charp message) {
  auto* text = static_cast<std::string*>(png_get_error_ptr(png));
  if (text && message) text->assign(message);
  png_longjmp(png, 1);
}
void on_png_warning(png_structp, png_const_charp) {}

// One libpng read of one file, owning both.
class PngRead {
 public:
  static Result<std::unique_ptr<PngRead>> open(const std::string& path) {
    auto read = std::unique_ptr<PngRead>(new PngRead);
    read->file_.reset(std::fopen(path.c_str(), "rb"));
    if (!read->file_) return fail(RenderError::Library, "cannot read " + path);
    read->png_ = png_create_read_struct(PNG_LIBPNG_VER_STRING, &read->message_, on_png_error, on_png_warning);
    if (!read->png_) throw std::bad_alloc();
    read->info_ = png_create_info_struct(read->png_);
    if (!read->info_) throw std::bad_alloc();
    png_init_io(read->png_, read->file_.get());
    // As FFmpeg does, a checksum that does not match is no reason to refuse
    // the picture; the sizes are held to the limits before any row is read.
    png_set_crc_action(read->png_, PNG_CRC_QUIET_USE, PNG_CRC_QUIET_USE);
    png_set_user_limits(read->png_, MAX_SIDE, MAX_SIDE);
    if (!guarded_read_info(read->png_, read->info_))
      return std::unexpected(read->failure("reading the PNG header of " + path));
    return read;
  }

  ~PngRead() { png_destroy_read_struct(&png_, info_ ? &info_ : nullptr, nullptr); }
  PngRead(const PngRead&) = delete;
  PngRead& operator=(const PngRead&) = delete;

  png_structp png() const { return png_; }
  png_infop info() const { return info_; }

  Failure failure(const std::string& what) const {
    return Failure{RenderError::Library, what + (message_.empty() ? "" : ": " + message_)};
  }

  // Sets the transforms up to RGBA of the stored depth (8 bits for fewer),
  // native byte order, whatever the colour type.
  bool guarded_expand_to_rgba() { return guarded_expand(png_, info_); }

  // The next `rows` rows into `buffer`, one after the other.
  bool guarded_read_rows(uint8_t* buffer, size_t row_bytes, uint32_t rows) {
    return guarded_rows(png_, buffer, row_bytes, rows);
  }

 private:
  PngRead() = default;

  static bool guarded_read_info(png_structp png, png_infop info) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_read_info(png, info);
    return true;
  }

  static bool guarded_expand(png_structp png, png_infop info) {
    if (setjmp(png_jmpbuf(png))) return false;
    const int depth = png_get_bit_depth(png, info);
    const int colour = png_get_color_type(png, info);
    if (colour == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    if (colour == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
    if (!(colour & PNG_COLOR_MASK_COLOR)) png_set_gray_to_rgb(png);
    if (png_get_valid(png, info, PNG_INFO_tRNS)) {
      png_set_tRNS_to_alpha(png);
    } else if (!(colour & PNG_COLOR_MASK_ALPHA)) {
      png_set_filler(png, depth == 16 ? 0xFFFF : 0xFF, PNG_FILLER_AFTER);
    }
    if (depth == 16 && std::endian::native == std::endian::little) png_set_swap(png);
    png_read_update_info(png, info);
    return true;
  }

  static bool guarded_rows(png_structp png, uint8_t* buffer, size_t row_bytes, uint32_t rows) {
    if (setjmp(png_jmpbuf(png))) return false;
    for (uint32_t r = 0; r < rows; ++r) png_read_row(png, buffer + r * row_bytes, nullptr);
    return true;
  }

  FilePtr file_;
  png_structp png_ = nullptr;
  png_infop info_ = nullptr;
  std::string message_;
};

bool has_alpha(png_structp png, png_infop info) {
  return (png_get_color_type(png, info) & PNG_COLOR_MASK_ALPHA) || png_get_valid(png, info, PNG_INFO_tRNS);
}

uint32_t big32(const uint8_t* bytes) {
  return uint32_t{bytes[0]} << 24 | uint32_t{bytes[1]} << 16 | uint32_t{bytes[2]} << 8 | bytes[3];
}

// The EXIF orientation of the file's "eXIf" chunk, which files written
// before it was registered put after the pixels: the chunks are stepped over
// in the file, never read.
int exif_orientation(const std::string& path) {
  FilePtr file(std::fopen(path.c_str(), "rb"));
  if (!file || std::fseek(file.get(), 8, SEEK_SET) != 0) return 1;
  uint8_t header[8];
  for (int chunk = 0; chunk < MAX_CHUNKS && std::fread(header, 1, sizeof header, file.get()) == sizeof header;
       ++chunk) {
    const uint32_t length = big32(header);
    if (length > PNG_UINT_31_MAX) return 1;
    if (std::memcmp(header + 4, "eXIf", 4) == 0) {
      if (length > MAX_EXIF_BYTES) return 1;
      std::vector<uint8_t> exif(length);
      if (std::fread(exif.data(), 1, length, file.get()) != length) return 1;
      return exif_orientation_in_tiff(exif);
    }
    if (std::memcmp(header + 4, "IEND", 4) == 0) return 1;
    if (std::fseek(file.get(), static_cast<long>(length) + 4, SEEK_CUR) != 0) return 1;
  }
  return 1;
}

// StillReducer's averaging at 16 bits a sample: the reduced picture keeps
// the depth a colour profile is applied at.
class DeepReducer {
 public:
  DeepReducer(uint32_t width, uint32_t height, int reduction, bool alpha)
      : width_(width), height_(height), shift_(std::clamp(reduction, 0, 3)), alpha_(alpha) {
    const uint32_t factor = 1u << shift_;
    out_width_ = (width_ + factor - 1) / factor;
    out_height_ = (height_ + factor - 1) / factor;
  }

  Result<void> start() {
    auto frame = allocate_frame(static_cast<int>(out_width_), static_cast<int>(out_height_), AV_PIX_FMT_RGBA64);
    if (!frame) return std::unexpected(frame.error());
    frame_ = std::move(*frame);
    sums_.assign(size_t{out_width_} * 4, 0);
    return {};
  }

  void add_row(const uint16_t* rgba) {
    for (uint32_t x = 0; x < width_; ++x) {
      const uint16_t* pixel = rgba + size_t{x} * 4;
      uint64_t* sum = &sums_[size_t{x >> shift_} * 4];
      const uint64_t alpha = alpha_ ? pixel[3] : 65535;
      for (int c = 0; c < 3; ++c) sum[c] += pixel[c] * alpha;
      sum[3] += alpha;
    }
    ++rows_seen_;
    if (++block_rows_ == (1u << shift_) || rows_seen_ == height_) emit_block_row();
  }

  Result<FramePtr> finish() {
    if (!frame_) return fail(RenderError::NoFrame, "no picture decoded");
    return std::move(frame_);
  }

 private:
  void emit_block_row() {
    const uint32_t out_y = (rows_seen_ - 1) >> shift_;
    auto* row = reinterpret_cast<uint16_t*>(frame_->data[0] + static_cast<ptrdiff_t>(frame_->linesize[0]) * out_y);
    const uint32_t factor = 1u << shift_;
    for (uint32_t x = 0; x < out_width_; ++x) {
      uint64_t* sum = &sums_[size_t{x} * 4];
      const uint64_t count = uint64_t{std::min(factor, width_ - x * factor)} * block_rows_;
      const uint64_t alpha = sum[3];
      uint16_t* out = row + size_t{x} * 4;
      for (int c = 0; c < 3; ++c) {
        out[c] = alpha == 0 ? 0 : static_cast<uint16_t>(std::min<uint64_t>(65535, (sum[c] + alpha / 2) / alpha));
      }
      out[3] = static_cast<uint16_t>((alpha + count / 2) / count);
      std::fill(sum, sum + 4, 0);
    }
    block_rows_ = 0;
  }

  uint32_t width_, height_;
  int shift_;
  bool alpha_;
  uint32_t out_width_ = 0, out_height_ = 0;
  FramePtr frame_;
  std::vector<uint64_t> sums_;
  uint32_t rows_seen_ = 0;
  uint32_t block_rows_ = 0;
};

// Rows read from libpng at once into one buffer.
constexpr uint32_t ROWS_AT_ONCE = 16;

// The seven passes of an interlaced picture, each row added at the columns
// it holds. libpng hands over the rows of each pass as they are stored when
// it is not asked to interlace them itself, and skips a pass that holds no
// pixel, as this does.
template <typename Sample>
Result<FramePtr> read_interlaced(PngRead& read, uint32_t width, uint32_t height, int reduction) {
  InterlacedReducer<Sample> reducer(width, height, reduction);
  if (auto ready = reducer.start(); !ready) return std::unexpected(ready.error());
  constexpr size_t PIXEL_BYTES = 4 * sizeof(Sample);
  std::vector<Sample> rows(size_t{width} * 4 * ROWS_AT_ONCE);
  for (int pass = 0; pass < 7; ++pass) {
    const uint32_t columns = PNG_PASS_COLS(width, pass);
    const uint32_t pass_rows = PNG_PASS_ROWS(height, pass);
    if (columns == 0 || pass_rows == 0) continue;
    const size_t row_bytes = size_t{columns} * PIXEL_BYTES;
    for (uint32_t y = 0; y < pass_rows; y += ROWS_AT_ONCE) {
      const uint32_t count = std::min(ROWS_AT_ONCE, pass_rows - y);
      auto* bytes = reinterpret_cast<uint8_t*>(rows.data());
      if (!read.guarded_read_rows(bytes, row_bytes, count)) return std::unexpected(read.failure("decoding PNG"));
      for (uint32_t r = 0; r < count; ++r) {
        reducer.add(PNG_ROW_FROM_PASS_ROW(y + r, pass), PNG_PASS_START_COL(pass), PNG_PASS_COL_OFFSET(pass),
                    reinterpret_cast<const Sample*>(bytes + r * row_bytes), columns);
      }
    }
  }
  return reducer.finish();
}

template <typename Reducer, typename AddRows>
Result<FramePtr> read_reduced(PngRead& read, Reducer& reducer, size_t row_bytes, uint32_t height, AddRows add_rows) {
  if (auto ready = reducer.start(); !ready) return std::unexpected(ready.error());
  std::vector<uint8_t> rows(row_bytes * ROWS_AT_ONCE);
  for (uint32_t y = 0; y < height; y += ROWS_AT_ONCE) {
    const uint32_t count = std::min(ROWS_AT_ONCE, height - y);
    if (!read.guarded_read_rows(rows.data(), row_bytes, count)) return std::unexpected(read.failure("decoding PNG"));
    add_rows(rows.data(), count);
  }
  return reducer.finish();
}

}  // namespace

std::optional<StillFormat> sniff_png(std::span<const uint8_t> head) {
  static constexpr uint8_t SIGNATURE[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  constexpr size_t IHDR_END = 8 + 8 + 13 + 4;
  if (head.size() < IHDR_END || std::memcmp(head.data(), SIGNATURE, 8) != 0) return std::nullopt;
  if (big32(head.data() + 8) != 13 || std::memcmp(head.data() + 12, "IHDR", 4) != 0) return std::nullopt;
  const uint8_t depth = head[24], colour = head[25], interlace = head[28];
  const bool truecolour =
      (depth == 8 || depth == 16) && (colour == PNG_COLOR_TYPE_RGB || colour == PNG_COLOR_TYPE_RGB_ALPHA);
  if (interlace > PNG_INTERLACE_ADAM7 || (!truecolour && interlace == PNG_INTERLACE_NONE)) return std::nullopt;
  const bool grey = !(colour & PNG_COLOR_MASK_COLOR);
  // An animated PNG states its frames ("acTL") before its first pixels; one
  // whose first pixels are not within the head is left to FFmpeg as well.
  size_t at = IHDR_END;
  while (head.size() - at >= 8) {
    const uint32_t length = big32(head.data() + at);
    const uint8_t* name = head.data() + at + 4;
    if (std::memcmp(name, "acTL", 4) == 0) return std::nullopt;
    if (grey && std::memcmp(name, "iCCP", 4) == 0) return std::nullopt;
    if (std::memcmp(name, "IDAT", 4) == 0) return StillFormat::Png;
    if (head.size() - at < 12 || length > head.size() - at - 12) break;
    at += size_t{length} + 12;
  }
  return std::nullopt;
}

Result<void> describe_png(const StillFile& still, MediaInfo& info) {
  auto read = PngRead::open(still.path);
  if (!read) return std::unexpected(read.error());
  png_structp png = (*read)->png();
  png_infop header = (*read)->info();
  info.codec = "png";
  info.stored_width = static_cast<int>(std::min<png_uint_32>(png_get_image_width(png, header), INT32_MAX));
  info.stored_height = static_cast<int>(std::min<png_uint_32>(png_get_image_height(png, header), INT32_MAX));
  info.has_alpha = has_alpha(png, header);
  const Orientation orientation = orientation_from_exif(exif_orientation(still.path));
  info.rotation = orientation.rotation;
  info.mirror = orientation.mirror;
  return {};
}

Result<FramePtr> decode_png(const StillFile& still, int reduction) {
  auto opened = PngRead::open(still.path);
  if (!opened) return std::unexpected(opened.error());
  PngRead& read = **opened;
  png_structp png = read.png();
  png_infop header = read.info();
  const uint32_t width = png_get_image_width(png, header);
  const uint32_t height = png_get_image_height(png, header);
  if (!acceptable_size(width, height)) return std::unexpected(size_refused("PNG header", width, height));
  const bool interlaced = png_get_interlace_type(png, header) != PNG_INTERLACE_NONE;
  const bool alpha = has_alpha(png, header);
  const bool deep = png_get_bit_depth(png, header) == 16;
  if (!read.guarded_expand_to_rgba()) return std::unexpected(read.failure("decoding PNG"));
  const size_t row_bytes = size_t{width} * (deep ? 8 : 4);
  if (png_get_rowbytes(png, header) != row_bytes) return fail(RenderError::Library, "unexpected PNG row layout");

  Result<FramePtr> frame = [&]() -> Result<FramePtr> {
    if (interlaced) {
      return deep ? read_interlaced<uint16_t>(read, width, height, reduction)
                  : read_interlaced<uint8_t>(read, width, height, reduction);
    }
    if (deep) {
      DeepReducer reducer(width, height, reduction, alpha);
      return read_reduced(read, reducer, row_bytes, height, [&](const uint8_t* rows, uint32_t count) {
        for (uint32_t r = 0; r < count; ++r) reducer.add_row(reinterpret_cast<const uint16_t*>(rows + r * row_bytes));
      });
    }
    StillReducer reducer(width, height, reduction, alpha ? AlphaKind::Straight : AlphaKind::None);
    return read_reduced(read, reducer, row_bytes, height,
                        [&](const uint8_t* rows, uint32_t count) { reducer.add_rows(rows, count); });
  }();
  if (!frame) return frame;
  png_charp name = nullptr;
  int compression = 0;
  png_bytep profile = nullptr;
  png_uint_32 length = 0;
  if (png_get_iCCP(png, header, &name, &compression, &profile, &length) == PNG_INFO_iCCP && profile) {
    attach_icc_profile(**frame, {profile, length});
  }
  return frame;
}

}  // namespace vxapi::detail
