// TIFF through libtiff: strips and tiles alike, every photometric kind its
// RGBA reader knows, and what that reader refuses: floating-point samples,
// read here as 0..1 light, and grey or RGB samples of 9 to 15 bits. The
// picture is read a band of rows at a time and reduced as it goes, so that a
// large TIFF never exists at full size in memory; every tile and strip size
// the file states is checked first.
#include "colour_profile.h"
#include "jpeg_header.h"
#include "still_decoders.h"
#include "still_reducer.h"

#include <tiffio.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace vxapi::detail {
namespace {

// The most one tile, one band of rows or any single allocation of libtiff
// may take: a tile's size comes from the file, not from the picture.
constexpr uint64_t MAX_TILE_BYTES = uint64_t{64} << 20;
constexpr uint64_t MAX_BAND_BYTES = uint64_t{64} << 20;
constexpr tmsize_t MAX_LIBRARY_ALLOCATION = tmsize_t{256} << 20;

struct TiffCloser {
  void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};
using TiffPtr = std::unique_ptr<TIFF, TiffCloser>;
struct TiffOptionsFreer {
  void operator()(TIFFOpenOptions* options) const { TIFFOpenOptionsFree(options); }
};

// libtiff's messages would go to standard error on every odd tag; the
// outcome of each call is what decides.
int quiet(TIFF*, void*, const char*, const char*, va_list) { return 1; }

Result<TiffPtr> open_tiff(const std::string& path) {
  const std::unique_ptr<TIFFOpenOptions, TiffOptionsFreer> options(TIFFOpenOptionsAlloc());
  if (!options) throw std::bad_alloc();
  TIFFOpenOptionsSetErrorHandlerExtR(options.get(), quiet, nullptr);
  TIFFOpenOptionsSetWarningHandlerExtR(options.get(), quiet, nullptr);
  TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), MAX_LIBRARY_ALLOCATION);
  // Read, not mapped ("m"): libtiff would otherwise map the whole file, and
  // every strip it reads would stay resident until the end.
  TiffPtr tiff(TIFFOpenExt(path.c_str(), "rm", options.get()));
  if (!tiff) return fail(RenderError::Library, "not a readable TIFF: " + path);
  return tiff;
}

struct TiffFacts {
  uint32_t width = 0;
  uint32_t height = 0;
  uint16_t orientation = ORIENTATION_TOPLEFT;
  uint16_t samples = 1;
  uint16_t bits = 1;
  uint16_t sample_format = SAMPLEFORMAT_UINT;
  uint16_t planar = PLANARCONFIG_CONTIG;
  uint16_t photometric = PHOTOMETRIC_MINISBLACK;
  bool alpha = false;
  bool associated_alpha = false;
  bool tiled = false;
  uint32_t tile_width = 0;  // tiled pictures only
  uint32_t tile_height = 0;
  uint32_t strip_rows = 0;  // rows per strip, at most the height
};

TiffFacts read_facts(TIFF* tiff) {
  TiffFacts facts;
  TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &facts.width);
  TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &facts.height);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_ORIENTATION, &facts.orientation);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &facts.samples);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &facts.bits);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLEFORMAT, &facts.sample_format);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &facts.planar);
  TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &facts.photometric);
  uint16_t extra_count = 0;
  uint16_t* extra = nullptr;
  if (TIFFGetField(tiff, TIFFTAG_EXTRASAMPLES, &extra_count, &extra) && extra_count > 0 && extra) {
    facts.alpha = extra[0] == EXTRASAMPLE_ASSOCALPHA || extra[0] == EXTRASAMPLE_UNASSALPHA;
    facts.associated_alpha = extra[0] == EXTRASAMPLE_ASSOCALPHA;
  }
  if (facts.orientation < 1 || facts.orientation > 8) facts.orientation = ORIENTATION_TOPLEFT;
  facts.tiled = TIFFIsTiled(tiff) != 0;
  if (facts.tiled) {
    TIFFGetField(tiff, TIFFTAG_TILEWIDTH, &facts.tile_width);
    TIFFGetField(tiff, TIFFTAG_TILELENGTH, &facts.tile_height);
  } else {
    TIFFGetFieldDefaulted(tiff, TIFFTAG_ROWSPERSTRIP, &facts.strip_rows);
    facts.strip_rows = std::clamp<uint32_t>(facts.strip_rows, 1, std::max<uint32_t>(facts.height, 1));
  }
  return facts;
}

// What the file asks to be allocated, held against the limits before
// anything is read: the picture, and each tile, whose size the file states
// apart from the picture's.
Result<void> check_sizes(const TiffFacts& facts) {
  if (!acceptable_size(facts.width, facts.height)) {
    return std::unexpected(size_refused("TIFF picture", facts.width, facts.height));
  }
  if (!facts.tiled) return {};
  if (facts.tile_width == 0 || facts.tile_height == 0) return fail(RenderError::Library, "TIFF tiles without a size");
  const uint64_t sample_bytes = std::max<uint64_t>(1, (uint64_t{facts.bits} + 7) / 8);
  const uint64_t channels = facts.planar == PLANARCONFIG_CONTIG ? std::max<uint64_t>(1, facts.samples) : 1;
  const uint64_t tile_bytes = uint64_t{facts.tile_width} * facts.tile_height * channels * sample_bytes;
  if (facts.tile_width > uint32_t{MAX_SIDE} || facts.tile_height > uint32_t{MAX_SIDE} || tile_bytes > MAX_TILE_BYTES) {
    return fail(RenderError::RefusedSize,
                "TIFF tile of " + std::to_string(facts.tile_width) + " x " + std::to_string(facts.tile_height) + " x " +
                    std::to_string(channels) + " samples of " + std::to_string(facts.bits) +
                    " bits is over the limit of " + std::to_string(MAX_TILE_BYTES >> 20) + " MiB a tile");
  }
  return {};
}

// Rows read at once: whole tiles or strips where they fit the band limit, so
// that libtiff decodes each of them once, else as many rows as fit it.
uint32_t band_rows(const TiffFacts& facts) {
  const uint32_t natural = facts.tiled ? facts.tile_height : facts.strip_rows;
  const uint64_t row_bytes = uint64_t{facts.width} * 4;
  const auto fitting = static_cast<uint32_t>(std::max<uint64_t>(1, MAX_BAND_BYTES / row_bytes));
  return std::clamp<uint32_t>(std::min(natural, fitting), 1, facts.height);
}

uint8_t light_to_byte(float value) {
  if (!(value > 0)) return 0;  // also NaN
  if (value >= 1) return 255;
  return static_cast<uint8_t>(std::lround(value * 255.0f));
}

// One pixel of 32-bit float samples, grey (1-2 samples) or RGB (3-4), as
// straight RGBA.
void light_to_rgba(const float* in, size_t samples, bool alpha, uint8_t* out) {
  const bool colour = samples >= 3;
  out[0] = light_to_byte(in[0]);
  out[1] = colour ? light_to_byte(in[1]) : out[0];
  out[2] = colour ? light_to_byte(in[2]) : out[0];
  const size_t alpha_at = colour ? 3 : 1;
  out[3] = alpha && samples > alpha_at ? light_to_byte(in[alpha_at]) : 255;
}

// Floating-point samples, interleaved: read tile by tile or row by row, one
// band of rows in memory at a time.
Result<FramePtr> decode_float(TIFF* tiff, const TiffFacts& facts, int reduction) {
  if (facts.bits != 32 || facts.planar != PLANARCONFIG_CONTIG || facts.samples < 1 || facts.samples > 4) {
    return fail(RenderError::Conversion, "unsupported floating-point TIFF layout");
  }
  const size_t samples = facts.samples;
  StillReducer reducer(facts.width, facts.height, reduction, AlphaKind::Straight);
  if (auto ready = reducer.start(); !ready) return std::unexpected(ready.error());
  if (!facts.tiled) {
    // Row by row: libtiff keeps its place in a strip between rows, so a
    // picture stored as one strip is still read once.
    if (static_cast<uint64_t>(TIFFScanlineSize64(tiff)) != uint64_t{facts.width} * samples * sizeof(float)) {
      return fail(RenderError::Library, "TIFF rows of an unexpected size");
    }
    std::vector<float> light(size_t{facts.width} * samples);
    std::vector<uint8_t> rgba(size_t{facts.width} * 4);
    for (uint32_t y = 0; y < facts.height; ++y) {
      if (TIFFReadScanline(tiff, light.data(), y, 0) < 0) return fail(RenderError::Library, "reading a TIFF row");
      for (uint32_t x = 0; x < facts.width; ++x) {
        light_to_rgba(&light[x * samples], samples, facts.alpha, &rgba[size_t{x} * 4]);
      }
      reducer.add_rows(rgba.data(), 1);
    }
    return reducer.finish();
  }
  const uint32_t tile_w = facts.tile_width, tile_h = facts.tile_height;
  std::vector<float> tile(size_t{tile_w} * tile_h * samples);
  const size_t band_stride = size_t{facts.width} * 4;
  std::vector<uint8_t> band(band_stride * std::min(tile_h, facts.height));
  for (uint32_t y = 0; y < facts.height; y += tile_h) {
    const uint32_t rows = std::min(tile_h, facts.height - y);
    for (uint32_t x = 0; x < facts.width; x += tile_w) {
      const tmsize_t read = TIFFReadEncodedTile(tiff, TIFFComputeTile(tiff, x, y, 0, 0), tile.data(),
                                                static_cast<tmsize_t>(tile.size() * sizeof(float)));
      if (read < 0) return fail(RenderError::Library, "reading a TIFF tile");
      const uint32_t columns = std::min(tile_w, facts.width - x);
      for (uint32_t r = 0; r < rows; ++r) {
        const float* in = &tile[size_t{r} * tile_w * samples];
        uint8_t* out = &band[size_t{r} * band_stride + size_t{x} * 4];
        for (uint32_t c = 0; c < columns; ++c) {
          light_to_rgba(in + c * samples, samples, facts.alpha, out + size_t{c} * 4);
        }
      }
    }
    reducer.add_rows(band.data(), rows);
  }
  return reducer.finish();
}

// The file's ICC profile, handed on as every still decoder hands it.
void attach_tiff_icc_profile(TIFF* tiff, AVFrame& frame) {
  uint32_t size = 0;
  const void* profile = nullptr;
  if (TIFFGetField(tiff, TIFFTAG_ICCPROFILE, &size, &profile) && profile) {
    attach_icc_profile(frame, {static_cast<const uint8_t*>(profile), size});
  }
}

// libtiff's RGBA reader hands alpha associated (colour multiplied by it); the
// frames here carry it straight.
void unpremultiply(uint8_t* rgba) {
  const unsigned a = rgba[3];
  if (a == 0 || a == 255) return;
  for (int c = 0; c < 3; ++c) rgba[c] = static_cast<uint8_t>(std::min(255u, (rgba[c] * 255u + a / 2) / a));
}

struct RgbaImageEnder {
  void operator()(TIFFRGBAImage* image) const { TIFFRGBAImageEnd(image); }
};

// Everything libtiff's RGBA reader knows, read a band at a time. It hands
// alpha associated (colour multiplied by it).
Result<FramePtr> decode_rgba(TIFF* tiff, const TiffFacts& facts, int reduction) {
  char message[1024] = {};
  if (!TIFFRGBAImageOK(tiff, message)) return fail(RenderError::Conversion, message);
  TIFFRGBAImage image{};
  if (!TIFFRGBAImageBegin(&image, tiff, 0, message)) return fail(RenderError::Conversion, message);
  const std::unique_ptr<TIFFRGBAImage, RgbaImageEnder> ender(&image);
  // Asking for the file's own orientation keeps the stored order: row 0
  // first, not flipped; the renderer turns it as for any other still.
  image.req_orientation = facts.orientation;
  StillReducer reducer(facts.width, facts.height, reduction, facts.alpha ? AlphaKind::Associated : AlphaKind::None);
  if (auto ready = reducer.start(); !ready) return std::unexpected(ready.error());
  const uint32_t band_height = band_rows(facts);
  std::vector<uint32_t> band(size_t{facts.width} * band_height);
  for (uint32_t y = 0; y < facts.height; y += band_height) {
    const uint32_t rows = std::min(band_height, facts.height - y);
    image.row_offset = static_cast<int>(y);
    image.col_offset = 0;
    if (!TIFFRGBAImageGet(&image, band.data(), facts.width, rows)) {
      return fail(RenderError::Library, "decoding the TIFF");
    }
    // Each pixel is R, G, B, A in its bytes from the lowest up.
    if constexpr (std::endian::native == std::endian::big) {
      for (uint32_t& pixel : band) pixel = __builtin_bswap32(pixel);
    }
    reducer.add_rows(reinterpret_cast<const uint8_t*>(band.data()), rows);
  }
  return reducer.finish();
}

// Depths that are not a whole number of bytes are stored packed, high bits
// first; libtiff hands them over as stored.
bool is_packed_depth(const TiffFacts& facts) {
  return facts.sample_format == SAMPLEFORMAT_UINT && facts.bits > 8 && facts.bits < 16;
}

// The first `count` pixels of a row of packed samples as 8-bit RGBA. `row`
// holds at least the row's bytes and 4 more.
void packed_to_rgba(const uint8_t* row, uint32_t count, const TiffFacts& facts, uint8_t* rgba) {
  const unsigned samples = facts.samples;
  const unsigned bits = facts.bits;
  const uint32_t largest = (1u << bits) - 1;
  const bool inverted = facts.photometric == PHOTOMETRIC_MINISWHITE;
  uint64_t at = 0;
  const auto next = [&] {
    const uint8_t* byte = row + at / 8;
    const uint32_t window = uint32_t{byte[0]} << 24 | uint32_t{byte[1]} << 16 | uint32_t{byte[2]} << 8 | byte[3];
    const uint32_t value = (window << (at % 8)) >> (32 - bits);
    at += bits;
    return static_cast<uint8_t>((value * 255u + largest / 2) / largest);
  };
  const bool colour = samples >= 3;
  const unsigned alpha_at = colour ? 3 : 1;
  for (uint32_t x = 0; x < count; ++x, rgba += 4) {
    uint8_t values[4] = {0, 0, 0, 255};
    for (unsigned s = 0; s < samples; ++s) {
      const uint8_t value = next();
      if (s < 4) values[s] = value;
    }
    if (inverted) values[0] = static_cast<uint8_t>(255 - values[0]);
    rgba[0] = values[0];
    rgba[1] = colour ? values[1] : values[0];
    rgba[2] = colour ? values[2] : values[0];
    rgba[3] = facts.alpha && samples > alpha_at ? values[alpha_at] : 255;
    if (facts.associated_alpha) unpremultiply(rgba);
  }
}

// Grey or RGB samples of 9 to 15 bits (12-bit scanners and cameras),
// interleaved, read row by row or tile by tile straight into the frame.
Result<FramePtr> decode_packed(TIFF* tiff, const TiffFacts& facts) {
  const bool grey = facts.photometric == PHOTOMETRIC_MINISBLACK || facts.photometric == PHOTOMETRIC_MINISWHITE;
  const bool rgb = facts.photometric == PHOTOMETRIC_RGB;
  if (facts.planar != PLANARCONFIG_CONTIG || !((grey && facts.samples >= 1) || (rgb && facts.samples >= 3)) ||
      facts.samples > 4) {
    return fail(RenderError::Conversion, "unsupported " + std::to_string(facts.bits) + "-bit TIFF layout");
  }
  const uint64_t row_bytes = (uint64_t{facts.width} * facts.samples * facts.bits + 7) / 8;
  if (TIFFIsTiled(tiff)) {
    uint32_t tile_w = 0, tile_h = 0;
    TIFFGetField(tiff, TIFFTAG_TILEWIDTH, &tile_w);
    TIFFGetField(tiff, TIFFTAG_TILELENGTH, &tile_h);
    const uint64_t tile_row_bytes = (uint64_t{tile_w} * facts.samples * facts.bits + 7) / 8;
    if (tile_w == 0 || tile_h == 0 || tile_row_bytes * tile_h > MAX_TILE_BYTES ||
        static_cast<uint64_t>(TIFFTileSize64(tiff)) != tile_row_bytes * tile_h) {
      return fail(RenderError::RefusedSize, "TIFF tiles of a size the picture cannot need");
    }
    auto frame = allocate_frame(static_cast<int>(facts.width), static_cast<int>(facts.height), AV_PIX_FMT_RGBA);
    if (!frame) return frame;
    std::vector<uint8_t> tile(tile_row_bytes * tile_h + 4);
    for (uint32_t y = 0; y < facts.height; y += tile_h) {
      for (uint32_t x = 0; x < facts.width; x += tile_w) {
        if (TIFFReadTile(tiff, tile.data(), x, y, 0, 0) < 0) return fail(RenderError::Library, "reading a TIFF tile");
        const uint32_t rows = std::min(tile_h, facts.height - y), columns = std::min(tile_w, facts.width - x);
        for (uint32_t r = 0; r < rows; ++r) {
          uint8_t* out = (*frame)->data[0] + static_cast<size_t>((*frame)->linesize[0]) * (y + r) + size_t{4} * x;
          packed_to_rgba(&tile[r * tile_row_bytes], columns, facts, out);
        }
      }
    }
    return frame;
  }
  if (row_bytes > MAX_TILE_BYTES || static_cast<uint64_t>(TIFFScanlineSize64(tiff)) != row_bytes) {
    return fail(RenderError::RefusedSize, "TIFF rows of a size the picture cannot need");
  }
  auto frame = allocate_frame(static_cast<int>(facts.width), static_cast<int>(facts.height), AV_PIX_FMT_RGBA);
  if (!frame) return frame;
  std::vector<uint8_t> row(row_bytes + 4);
  for (uint32_t y = 0; y < facts.height; ++y) {
    if (TIFFReadScanline(tiff, row.data(), y, 0) < 0) return fail(RenderError::Library, "reading a TIFF row");
    packed_to_rgba(row.data(), facts.width, facts, (*frame)->data[0] + static_cast<size_t>((*frame)->linesize[0]) * y);
  }
  return frame;
}

}  // namespace

Result<void> describe_tiff(const StillFile& still, MediaInfo& info) {
  auto tiff = open_tiff(still.path);
  if (!tiff) return std::unexpected(tiff.error());
  const TiffFacts facts = read_facts(tiff->get());
  if (auto checked = check_sizes(facts); !checked) return checked;
  info.codec = "tiff";
  info.stored_width = static_cast<int>(facts.width);
  info.stored_height = static_cast<int>(facts.height);
  // TIFF's orientation values are the ones EXIF took over.
  const Orientation orientation = orientation_from_exif(facts.orientation);
  info.rotation = orientation.rotation;
  info.mirror = orientation.mirror;
  info.has_alpha = facts.alpha;
  return {};
}

Result<FramePtr> decode_tiff(const StillFile& still, int reduction) {
  auto tiff = open_tiff(still.path);
  if (!tiff) return std::unexpected(tiff.error());
  const TiffFacts facts = read_facts(tiff->get());
  if (auto checked = check_sizes(facts); !checked) return std::unexpected(checked.error());
  Result<FramePtr> read = facts.sample_format == SAMPLEFORMAT_IEEEFP ? decode_float(tiff->get(), facts, reduction)
                          : is_packed_depth(facts)                   ? decode_packed(tiff->get(), facts)
                                                                     : decode_rgba(tiff->get(), facts, reduction);
  if (read) attach_tiff_icc_profile(tiff->get(), **read);
  return read;
}

}  // namespace vxapi::detail
