/*
 * Converts an HDR video frame, coded PQ or HLG, into an 8-bit BT.709 RGB frame at a requested
 * size. tone_map_to_sdr first checks that the pixel format is one zimg can be given and copies the
 * frame into aligned buffers if needed. zimg then resizes and converts the picture into float
 * PQ-coded RGB held in FFmpeg's G, B, R plane order. A ToneCurve, built from the lower of the
 * metadata's peak and the peak measured on that float picture, maps each pixel to 8 bits. The
 * result is labelled full-range BT.709 RGB and keeps the source's timestamps and aspect ratio.
 */
#include "tone_map.h"

#include "tone_curve.h"

extern "C" {
#include <libavutil/mastering_display_metadata.h>
#include <libavutil/mem.h>
#include <libavutil/pixdesc.h>
}

#include <zimg.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

namespace vxapi::detail {
namespace {

// Lets the unique_ptr free the zimg graph on every return path, the early failures included.
struct GraphFreer {
  void operator()(zimg_filter_graph* graph) const { zimg_filter_graph_free(graph); }
};
using GraphPtr = std::unique_ptr<zimg_filter_graph, GraphFreer>;

// Frees zimg's scratch memory with av_free, the partner of the av_malloc that made it.
struct AvFreer {
  void operator()(void* memory) const { av_free(memory); }
};

// The highest peak assumed without metadata: what HDR10 masters are made
// on. A picture whose own peak is lower goes by that.
constexpr double DEFAULT_PEAK = 1000.0;
// zimg reads and writes planes whose rows start at this alignment.
constexpr uintptr_t ALIGNMENT = 32;

// The brightest the stream's metadata says its pictures get, in cd/m².
double declared_peak(const AVFrame& frame) {
  // MaxCLL, the content's own brightest pixel, is preferred; a zero MaxCLL counts as absent and
  // falls through to the mastering display.
  if (const AVFrameSideData* light = av_frame_get_side_data(&frame, AV_FRAME_DATA_CONTENT_LIGHT_LEVEL)) {
    const auto* level = reinterpret_cast<const AVContentLightMetadata*>(light->data);
    if (level->MaxCLL > 0) return level->MaxCLL;
  }
  if (const AVFrameSideData* mastering = av_frame_get_side_data(&frame, AV_FRAME_DATA_MASTERING_DISPLAY_METADATA)) {
    const auto* display = reinterpret_cast<const AVMasteringDisplayMetadata*>(mastering->data);
    // Both parts must be positive so av_q2d gives a finite positive peak, e.g. 1000/1 gives 1000
    // cd/m².
    if (display->has_luminance && display->max_luminance.num > 0 && display->max_luminance.den > 0) {
      return av_q2d(display->max_luminance);
    }
  }
  return DEFAULT_PEAK;
}

// Spaces not listed here, unspecified ones included, are read with BT.2020 non-constant-luminance
// coefficients.
zimg_matrix_coefficients_e zimg_matrix(AVColorSpace space) {
  switch (space) {
    case AVCOL_SPC_BT709: return ZIMG_MATRIX_BT709;
    case AVCOL_SPC_BT470BG: return ZIMG_MATRIX_BT470_BG;
    case AVCOL_SPC_SMPTE170M: return ZIMG_MATRIX_ST170_M;
    case AVCOL_SPC_BT2020_CL: return ZIMG_MATRIX_BT2020_CL;
    case AVCOL_SPC_ICTCP: return ZIMG_MATRIX_ICTCP;
    default: return ZIMG_MATRIX_BT2020_NCL;  // what HDR video uses unless it says otherwise
  }
}

// Unlisted primaries, unspecified included, are taken as BT.2020.
zimg_color_primaries_e zimg_primaries(AVColorPrimaries primaries) {
  switch (primaries) {
    case AVCOL_PRI_BT709: return ZIMG_PRIMARIES_BT709;
    case AVCOL_PRI_SMPTE432: return ZIMG_PRIMARIES_ST432_1;
    case AVCOL_PRI_SMPTE431: return ZIMG_PRIMARIES_ST431_2;
    default: return ZIMG_PRIMARIES_BT2020;
  }
}

// Unlisted or unspecified chroma siting is taken as left.
zimg_chroma_location_e zimg_chroma(AVChromaLocation location) {
  switch (location) {
    case AVCHROMA_LOC_CENTER: return ZIMG_CHROMA_CENTER;
    case AVCHROMA_LOC_TOPLEFT: return ZIMG_CHROMA_TOP_LEFT;
    case AVCHROMA_LOC_TOP: return ZIMG_CHROMA_TOP;
    case AVCHROMA_LOC_BOTTOMLEFT: return ZIMG_CHROMA_BOTTOM_LEFT;
    case AVCHROMA_LOC_BOTTOM: return ZIMG_CHROMA_BOTTOM;
    default: return ZIMG_CHROMA_LEFT;
  }
}

// Planar YUV with one component per plane, 8 to 16 bits in native order.
bool readable_format(const AVPixFmtDescriptor& descriptor) {
  // RGB, paletted, bit-packed, hardware, big-endian and float formats are refused, since to_pq_rgb
  // describes only planar integer YUV to zimg.
  if (descriptor.flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_BITSTREAM |
                          AV_PIX_FMT_FLAG_HWACCEL | AV_PIX_FMT_FLAG_BE | AV_PIX_FMT_FLAG_FLOAT)) {
    return false;
  }
  if (!(descriptor.flags & AV_PIX_FMT_FLAG_PLANAR) || descriptor.nb_components < 3) return false;
  const int depth = descriptor.comp[0].depth;
  if (depth < 8 || depth > 16) return false;
  for (int i = 0; i < 3; ++i) {
    const AVComponentDescriptor& component = descriptor.comp[i];
    // Y, U and V must each fill their own plane in that order, matching zimg's plane order.
    // Samples take one byte at 8 bits and two bytes from 9 to 16 bits, which the byte or word
    // pixel type chosen in to_pq_rgb assumes. For example, yuv420p10le has depth 10 and step 2, so
    // it is accepted.
    if (component.plane != i || component.shift != 0 || component.offset != 0 || component.depth != depth ||
        component.step != (depth > 8 ? 2 : 1)) {
      return false;
    }
  }
  return true;
}

bool aligned(const AVFrame& frame) {
  for (int i = 0; i < 3; ++i) {
    // Both the plane start and the row stride must be multiples of 32, for the first three planes
    // only.
    if (reinterpret_cast<uintptr_t>(frame.data[i]) % ALIGNMENT != 0 || frame.linesize[i] % ALIGNMENT != 0) {
      return false;
    }
  }
  return true;
}

Failure zimg_failure(const char* what) {
  // Zeroed first, so the text stays terminated even if zimg writes nothing into it.
  char text[256] = {};
  zimg_get_last_error(text, sizeof text);
  return Failure{RenderError::Conversion, std::string(what) + ": " + text};
}

Result<FramePtr> allocate(AVPixelFormat format, int width, int height) {
  FramePtr frame = make_frame();
  frame->format = format;
  frame->width = width;
  frame->height = height;
  // Asks for 64-byte alignment, a multiple of ALIGNMENT, so freshly allocated frames pass
  // aligned().
  if (auto rc = check_av(av_frame_get_buffer(frame.get(), 64), "allocating a picture"); !rc) {
    return std::unexpected(rc.error());
  }
  return frame;
}

// Resizes and converts `source` to PQ-coded BT.709 RGB in floats at the
// output size. zimg resizes before converting when the output is smaller.
Result<FramePtr> to_pq_rgb(const AVFrame& source, const AVPixFmtDescriptor& descriptor, int width, int height) {
  zimg_image_format in;
  zimg_image_format_default(&in, ZIMG_API_VERSION);
  in.width = static_cast<unsigned>(source.width);
  in.height = static_cast<unsigned>(source.height);
  // Any depth above 8 travels in 16-bit words; in.depth tells zimg how many of those bits count,
  // e.g. 10.
  in.pixel_type = descriptor.comp[0].depth > 8 ? ZIMG_PIXEL_WORD : ZIMG_PIXEL_BYTE;
  in.subsample_w = descriptor.log2_chroma_w;
  in.subsample_h = descriptor.log2_chroma_h;
  in.color_family = ZIMG_COLOR_YUV;
  in.matrix_coefficients = zimg_matrix(source.colorspace);
  // Every transfer other than HLG is read as PQ.
  in.transfer_characteristics =
      source.color_trc == AVCOL_TRC_ARIB_STD_B67 ? ZIMG_TRANSFER_ARIB_B67 : ZIMG_TRANSFER_ST2084;
  in.color_primaries = zimg_primaries(source.color_primaries);
  in.depth = static_cast<unsigned>(descriptor.comp[0].depth);
  in.pixel_range = source.color_range == AVCOL_RANGE_JPEG ? ZIMG_RANGE_FULL : ZIMG_RANGE_LIMITED;
  in.chroma_location = zimg_chroma(source.chroma_location);

  zimg_image_format out;
  zimg_image_format_default(&out, ZIMG_API_VERSION);
  out.width = static_cast<unsigned>(width);
  out.height = static_cast<unsigned>(height);
  out.pixel_type = ZIMG_PIXEL_FLOAT;
  out.color_family = ZIMG_COLOR_RGB;
  out.matrix_coefficients = ZIMG_MATRIX_RGB;
  // The output stays PQ-coded rather than linear, so ToneCurve receives signals on its own [0, 1]
  // scale.
  out.transfer_characteristics = ZIMG_TRANSFER_ST2084;
  out.color_primaries = ZIMG_PRIMARIES_BT709;
  out.pixel_range = ZIMG_RANGE_FULL;

  zimg_graph_builder_params params;
  zimg_graph_builder_params_default(&params, ZIMG_API_VERSION);
  params.nominal_peak_luminance = SDR_WHITE;
  params.resample_filter = ZIMG_RESIZE_BILINEAR;
  params.allow_approximate_gamma = 1;
  GraphPtr graph(zimg_filter_graph_build(&in, &out, &params));
  if (!graph) return std::unexpected(zimg_failure("building the HDR conversion"));
  size_t scratch_size = 0;
  if (zimg_filter_graph_get_tmp_size(graph.get(), &scratch_size) != ZIMG_ERROR_SUCCESS) {
    return std::unexpected(zimg_failure("sizing the HDR conversion"));
  }
  // At least one byte is requested, so a graph that needs no scratch still gets a non-null buffer;
  // running out of memory throws instead of returning a Failure.
  std::unique_ptr<void, AvFreer> scratch(av_malloc(std::max<size_t>(scratch_size, 1)));
  if (!scratch) throw std::bad_alloc();

  auto rgb = allocate(AV_PIX_FMT_GBRPF32, width, height);
  if (!rgb) return std::unexpected(rgb.error());
  zimg_image_buffer_const src;
  src.version = ZIMG_API_VERSION;
  // Only three planes are read; the fourth is null with stride 0, and ZIMG_BUFFER_MAX hands zimg
  // whole planes rather than row rings.
  for (int i = 0; i < 4; ++i) {
    src.plane[i].data = i < 3 ? source.data[i] : nullptr;
    src.plane[i].stride = i < 3 ? source.linesize[i] : 0;
    src.plane[i].mask = ZIMG_BUFFER_MAX;
  }
  // zimg's planes are R, G, B; the frame's are G, B, R.
  static constexpr int PLANE_OF[3] = {2, 0, 1};
  zimg_image_buffer dst;
  dst.version = ZIMG_API_VERSION;
  for (int i = 0; i < 4; ++i) {
    // PLANE_OF sends zimg's R (0) to frame plane 2, G (1) to plane 0 and B (2) to plane 1.
    dst.plane[i].data = i < 3 ? (*rgb)->data[PLANE_OF[i]] : nullptr;
    dst.plane[i].stride = i < 3 ? (*rgb)->linesize[PLANE_OF[i]] : 0;
    dst.plane[i].mask = ZIMG_BUFFER_MAX;
  }
  // With no callbacks, zimg reads and writes the whole buffers directly in one pass.
  if (zimg_filter_graph_process(graph.get(), &src, &dst, scratch.get(), nullptr, nullptr, nullptr, nullptr) !=
      ZIMG_ERROR_SUCCESS) {
    return std::unexpected(zimg_failure("converting the HDR picture"));
  }
  return rgb;
}

}  // namespace

// The brightness, in cd/m², that all but the brightest thousandth of the
// picture's pixels stay below. A picture that never leaves the SDR range
// (much HDR video is mostly that) then passes without being dimmed, and a
// single glint does not darken everything else.
double measured_peak(const AVFrame& rgb) {
  // The bins split PQ signal [0, 1] evenly, so each bin spans 1/1024 of signal.
  constexpr int BINS = 1024;
  std::vector<int64_t> histogram(BINS, 0);
  for (int y = 0; y < rgb.height; ++y) {
    const auto* g = reinterpret_cast<const float*>(rgb.data[0] + static_cast<ptrdiff_t>(y) * rgb.linesize[0]);
    const auto* b = reinterpret_cast<const float*>(rgb.data[1] + static_cast<ptrdiff_t>(y) * rgb.linesize[1]);
    const auto* r = reinterpret_cast<const float*>(rgb.data[2] + static_cast<ptrdiff_t>(y) * rgb.linesize[2]);
    for (int x = 0; x < rgb.width; ++x) {
      // Comparisons, not std::clamp, which passes NaN on to the index.
      const float brightest = std::max({r[x] > 0 ? r[x] : 0.0f, g[x] > 0 ? g[x] : 0.0f, b[x] > 0 ? b[x] : 0.0f});
      // Signals of 1 and above, infinity included, land in the top bin; e.g. 0.5081 × 1024 ≈ 520.3
      // lands in bin 520.
      ++histogram[std::min<size_t>(BINS - 1, static_cast<size_t>(std::min(brightest, 1.0f) * BINS))];
    }
  }
  const int64_t pixels = int64_t{rgb.width} * rgb.height;
  int64_t above = 0;
  int bin = BINS - 1;
  // Counts down from the top bin until more than a thousandth of the pixels lie at or above it,
  // then returns that bin's upper edge. For 100 × 20 = 2000 pixels, 3 are needed; a row of 100
  // infinite pixels stops at bin 1023, giving pq_nits(1) = 10000. If the loop runs down to bin 0,
  // the answer is pq_nits(1/1024), near black.
  for (; bin > 0; --bin) {
    above += histogram[bin];
    if (above * 1000 > pixels) break;
  }
  return pq_nits(static_cast<double>(bin + 1) / BINS);
}

// Only the PQ and HLG transfers count as HDR.
bool is_hdr(const AVFrame& frame) {
  return frame.color_trc == AVCOL_TRC_SMPTE2084 || frame.color_trc == AVCOL_TRC_ARIB_STD_B67;
}

Result<FramePtr> tone_map_to_sdr(const AVFrame& frame, int width, int height) {
  const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame.format));
  if (!descriptor || !readable_format(*descriptor)) {
    return fail(RenderError::Conversion, "no HDR conversion from this pixel format");
  }
  // Checked before any allocation, so zimg is never built for an empty output.
  if (width <= 0 || height <= 0) return fail(RenderError::BadArgument, "empty HDR output");
  // Decoders hand out aligned planes; a frame cropped on its left may not be.
  FramePtr copy;
  const AVFrame* source = &frame;
  // The copy only replaces the pixels; the original frame still supplies the peak metadata and
  // timestamps further down.
  if (!aligned(frame)) {
    auto fresh = allocate(static_cast<AVPixelFormat>(frame.format), frame.width, frame.height);
    if (!fresh) return std::unexpected(fresh.error());
    if (auto rc = check_av(av_frame_copy(fresh->get(), &frame), "copying the frame"); !rc) {
      return std::unexpected(rc.error());
    }
    copy = std::move(*fresh);
    source = copy.get();
  }
  auto rgb = to_pq_rgb(*source, *descriptor, width, height);
  if (!rgb) return std::unexpected(rgb.error());

  auto sdr = allocate(AV_PIX_FMT_GBRP, width, height);
  if (!sdr) return std::unexpected(sdr.error());
  // The lower peak wins. Metadata saying 4000 for a picture measured at 120 gives 120, so little
  // is dimmed, and ToneCurve then clamps the peak into [100, 10000].
  const ToneCurve curve(std::min(declared_peak(frame), measured_peak(**rgb)));
  const AVFrame& in = **rgb;
  AVFrame& out = **sdr;
  // Each plane is stepped by its own linesize, since the padding may differ; both frames keep
  // planes in G, B, R order.
  for (int y = 0; y < height; ++y) {
    const auto* g = reinterpret_cast<const float*>(in.data[0] + static_cast<ptrdiff_t>(y) * in.linesize[0]);
    const auto* b = reinterpret_cast<const float*>(in.data[1] + static_cast<ptrdiff_t>(y) * in.linesize[1]);
    const auto* r = reinterpret_cast<const float*>(in.data[2] + static_cast<ptrdiff_t>(y) * in.linesize[2]);
    uint8_t* out_g = out.data[0] + static_cast<ptrdiff_t>(y) * out.linesize[0];
    uint8_t* out_b = out.data[1] + static_cast<ptrdiff_t>(y) * out.linesize[1];
    uint8_t* out_r = out.data[2] + static_cast<ptrdiff_t>(y) * out.linesize[2];
    for (int x = 0; x < width; ++x) curve.apply(r[x], g[x], b[x], out_r[x], out_g[x], out_b[x]);
  }
  // Describes the written pixels as full-range BT.709 RGB, so later conversions do not treat them
  // as HDR again.
  out.color_range = AVCOL_RANGE_JPEG;
  out.colorspace = AVCOL_SPC_RGB;
  out.color_primaries = AVCOL_PRI_BT709;
  out.color_trc = AVCOL_TRC_BT709;
  out.sample_aspect_ratio = frame.sample_aspect_ratio;
  out.pts = frame.pts;
  out.best_effort_timestamp = frame.best_effort_timestamp;
  return sdr;
}

}  // namespace vxapi::detail
