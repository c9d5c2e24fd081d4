// TIFF through libtiff: strips and tiles alike, every photometric kind its
// RGBA reader knows, and what that reader refuses: floating-point samples,
// read here as 0..1 light, and grey or RGB samples of 9 to 15 bits.
#include "colour_profile.h"
#include "jpeg_header.h"
#include "still_decoders.h"

#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace vxapi::detail {
namespace {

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
  TiffPtr tiff(TIFFOpenExt(path.c_str(), "r", options.get()));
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
  return facts;
}

uint8_t light_to_byte(float value) {
  if (!(value > 0)) return 0;  // also NaN
  if (value >= 1) return 255;
  return static_cast<uint8_t>(std::lround(value * 255.0f));
}

// 32-bit float samples, interleaved, grey (1-2 samples) or RGB (3-4): the
// whole picture is read strip by strip or tile by tile, then made RGBA.
Result<FramePtr> decode_float(TIFF* tiff, const TiffFacts& facts) {
  if (facts.bits != 32 || facts.planar != PLANARCONFIG_CONTIG || facts.samples < 1 || facts.samples > 4) {
    return fail(RenderError::Conversion, "unsupported floating-point TIFF layout");
  }
  const size_t samples = facts.samples;
  const size_t row_floats = size_t{facts.width} * samples;
  std::vector<float> light(row_floats * facts.height);
  if (TIFFIsTiled(tiff)) {
    uint32_t tile_w = 0, tile_h = 0;
    TIFFGetField(tiff, TIFFTAG_TILEWIDTH, &tile_w);
    TIFFGetField(tiff, TIFFTAG_TILELENGTH, &tile_h);
    if (tile_w == 0 || tile_h == 0) return fail(RenderError::Library, "TIFF tiles without a size");
    std::vector<float> tile(size_t{tile_w} * tile_h * samples);
    for (uint32_t y = 0; y < facts.height; y += tile_h) {
      for (uint32_t x = 0; x < facts.width; x += tile_w) {
        const tmsize_t read = TIFFReadEncodedTile(tiff, TIFFComputeTile(tiff, x, y, 0, 0), tile.data(),
                                                  static_cast<tmsize_t>(tile.size() * sizeof(float)));
        if (read < 0) return fail(RenderError::Library, "reading a TIFF tile");
        const uint32_t rows = std::min(tile_h, facts.height - y), columns = std::min(tile_w, facts.width - x);
        for (uint32_t r = 0; r < rows; ++r) {
          std::memcpy(&light[(y + r) * row_floats + x * samples], &tile[r * tile_w * samples],
                      columns * samples * sizeof(float));
        }
      }
    }
  } else {
    uint32_t strip_rows = 0;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_ROWSPERSTRIP, &strip_rows);
    strip_rows = std::clamp<uint32_t>(strip_rows, 1, facts.height);
    for (uint32_t y = 0; y < facts.height; y += strip_rows) {
      const uint32_t rows = std::min(strip_rows, facts.height - y);
      if (TIFFReadEncodedStrip(tiff, TIFFComputeStrip(tiff, y, 0), &light[y * row_floats],
                               static_cast<tmsize_t>(rows * row_floats * sizeof(float))) < 0) {
        return fail(RenderError::Library, "reading a TIFF strip");
      }
    }
  }
  auto frame = allocate_frame(static_cast<int>(facts.width), static_cast<int>(facts.height), AV_PIX_FMT_RGBA);
  if (!frame) return frame;
  for (uint32_t y = 0; y < facts.height; ++y) {
    const float* in = &light[y * row_floats];
    uint8_t* out = (*frame)->data[0] + static_cast<size_t>((*frame)->linesize[0]) * y;
    for (uint32_t x = 0; x < facts.width; ++x, in += samples, out += 4) {
      const bool colour = samples >= 3;
      out[0] = light_to_byte(in[0]);
      out[1] = colour ? light_to_byte(in[1]) : out[0];
      out[2] = colour ? light_to_byte(in[2]) : out[0];
      const size_t alpha_at = colour ? 3 : 1;
      out[3] = facts.alpha && samples > alpha_at ? light_to_byte(in[alpha_at]) : 255;
    }
  }
  return frame;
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

// Bytes libtiff may hand over for one strip row or tile: held to what the
// picture's own size could need, so that a damaged header cannot make the
// buffer huge.
constexpr uint64_t MAX_TILE_BYTES = 256u << 20;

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
  info.codec = "tiff";
  info.stored_width = static_cast<int>(std::min<uint32_t>(facts.width, INT32_MAX));
  info.stored_height = static_cast<int>(std::min<uint32_t>(facts.height, INT32_MAX));
  // TIFF's orientation values are the ones EXIF took over.
  const Orientation orientation = orientation_from_exif(facts.orientation);
  info.rotation = orientation.rotation;
  info.mirror = orientation.mirror;
  info.has_alpha = facts.alpha;
  return {};
}

Result<FramePtr> decode_tiff(const StillFile& still) {
  auto tiff = open_tiff(still.path);
  if (!tiff) return std::unexpected(tiff.error());
  const TiffFacts facts = read_facts(tiff->get());
  if (!acceptable_size(facts.width, facts.height)) return fail(RenderError::RefusedSize, "picture too large");
  if (facts.sample_format == SAMPLEFORMAT_IEEEFP || is_packed_depth(facts)) {
    auto read = facts.sample_format == SAMPLEFORMAT_IEEEFP ? decode_float(tiff->get(), facts)
                                                           : decode_packed(tiff->get(), facts);
    if (read) attach_tiff_icc_profile(tiff->get(), **read);
    return read;
  }

  char message[1024] = {};
  if (!TIFFRGBAImageOK(tiff->get(), message)) return fail(RenderError::Conversion, message);
  std::vector<uint32_t> raster(size_t{facts.width} * facts.height);
  // Asking for the file's own orientation keeps the stored order: row 0
  // first, not flipped; the renderer turns it as for any other still.
  if (!TIFFReadRGBAImageOriented(tiff->get(), facts.width, facts.height, raster.data(), facts.orientation, 0)) {
    return fail(RenderError::Library, "decoding the TIFF");
  }
  auto frame = allocate_frame(static_cast<int>(facts.width), static_cast<int>(facts.height), AV_PIX_FMT_RGBA);
  if (!frame) return frame;
  for (uint32_t y = 0; y < facts.height; ++y) {
    uint8_t* row = (*frame)->data[0] + static_cast<size_t>((*frame)->linesize[0]) * y;
    const uint32_t* in = &raster[size_t{y} * facts.width];
    for (uint32_t x = 0; x < facts.width; ++x) {
      const uint32_t abgr = in[x];
      uint8_t* out = row + size_t{4} * x;
      out[0] = static_cast<uint8_t>(TIFFGetR(abgr));
      out[1] = static_cast<uint8_t>(TIFFGetG(abgr));
      out[2] = static_cast<uint8_t>(TIFFGetB(abgr));
      out[3] = static_cast<uint8_t>(TIFFGetA(abgr));
      if (facts.alpha) unpremultiply(out);
    }
  }
  attach_tiff_icc_profile(tiff->get(), **frame);
  return frame;
}

}  // namespace vxapi::detail
