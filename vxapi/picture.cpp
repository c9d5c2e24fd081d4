#include "picture.h"

#include "packed_rgb.h"

extern "C" {
#include <libavutil/pixdesc.h>
}

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace vxapi::detail {
namespace {

struct CropRect {
  int left, top, width, height;
};

int quarter_turns(int rotation) {
  const long turns = std::lround(rotation / 90.0);
  return static_cast<int>(((turns % 4) + 4) % 4);
}

struct Insets {
  double top, bottom, left, right;
};

// The insets name the edges of the picture as it is seen; the crop is taken
// from the stored picture, whose edges the rotation and the mirror moved.
Insets stored_insets(const Placement& placement, int turns) {
  const double t = placement.inset_top, b = placement.inset_bottom;
  const double l = placement.inset_left, r = placement.inset_right;
  Insets stored{};
  switch (turns) {
    case 0: stored = {t, b, l, r}; break;
    case 1: stored = {r, l, t, b}; break;  // the stored left edge is seen at the top
    case 2: stored = {b, t, r, l}; break;
    default: stored = {l, r, b, t}; break;  // the stored left edge is seen at the bottom
  }
  if (placement.mirror) std::swap(stored.left, stored.right);
  return stored;
}

CropRect crop_rect(const AVFrame& frame, const Placement& placement, int turns) {
  const Insets insets = stored_insets(placement, turns);
  const auto pixels = [](double inset, double scale) {
    return std::isfinite(inset) && inset > 0 ? static_cast<int64_t>(std::floor(inset * scale)) : 0;
  };
  const double sx = placement.frame_scale_x, sy = placement.frame_scale_y;
  const int64_t l = std::min<int64_t>(pixels(insets.left, sx), frame.width - 1);
  const int64_t t = std::min<int64_t>(pixels(insets.top, sy), frame.height - 1);
  const int64_t w = std::max<int64_t>(1, frame.width - l - pixels(insets.right, sx));
  const int64_t h = std::max<int64_t>(1, frame.height - t - pixels(insets.bottom, sy));
  return {static_cast<int>(l), static_cast<int>(t), static_cast<int>(w), static_cast<int>(h)};
}

int sws_colorspace(const AVFrame& frame) {
  switch (frame.colorspace) {
    case AVCOL_SPC_BT709: return SWS_CS_ITU709;
    case AVCOL_SPC_BT2020_NCL:
    case AVCOL_SPC_BT2020_CL: return SWS_CS_BT2020;
    case AVCOL_SPC_FCC: return SWS_CS_FCC;
    case AVCOL_SPC_SMPTE240M: return SWS_CS_SMPTE240M;
    case AVCOL_SPC_BT470BG:
    case AVCOL_SPC_SMPTE170M: return SWS_CS_ITU601;
    default: return frame.height >= 720 ? SWS_CS_ITU709 : SWS_CS_ITU601;
  }
}

// The "j" formats are their plain twins in full range; naming them so keeps
// the scaler from guessing the range. Grey pictures (PNG, TIFF, JPEG) span
// 0..255: only a frame that says so is taken as limited range.
AVPixelFormat plain_format(const AVFrame& frame, bool& full_range) {
  const auto format = static_cast<AVPixelFormat>(frame.format);
  const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(format);
  if (descriptor && descriptor->nb_components <= 2 && !(descriptor->flags & AV_PIX_FMT_FLAG_PAL) &&
      frame.color_range != AVCOL_RANGE_MPEG) {
    full_range = true;
  }
  switch (format) {
    case AV_PIX_FMT_YUVJ420P: full_range = true; return AV_PIX_FMT_YUV420P;
    case AV_PIX_FMT_YUVJ422P: full_range = true; return AV_PIX_FMT_YUV422P;
    case AV_PIX_FMT_YUVJ444P: full_range = true; return AV_PIX_FMT_YUV444P;
    case AV_PIX_FMT_YUVJ440P: full_range = true; return AV_PIX_FMT_YUV440P;
    case AV_PIX_FMT_YUVJ411P: full_range = true; return AV_PIX_FMT_YUV411P;
    default: return format;
  }
}

// Scales the cropped frame, still in stored orientation, to width x height
// BGRA rows of `stride` bytes.
// Planar formats whose rows can be taken one field at a time: every plane
// holds whole rows, so every other row of each plane is one field.
bool has_fields(const AVFrame& frame) {
  const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame.format));
  if (!descriptor) return false;
  if (descriptor->flags & (AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_BITSTREAM | AV_PIX_FMT_FLAG_HWACCEL)) return false;
  return frame.interlaced_frame && frame.height >= 4 && descriptor->log2_chroma_h <= 1;
}

// Scales the cropped frame, still in stored orientation, to width x height
// BGRA rows of `stride` bytes.
Result<void> scale_to_bgra(const AVFrame& frame, const CropRect& crop, bool fields, int width, int height, uint8_t* out,
                           int stride, ScalerCache& scalers) {
  FramePtr cropped = make_frame();
  if (auto rc = check_av(av_frame_ref(cropped.get(), &frame), "referencing the frame"); !rc) {
    return std::unexpected(rc.error());
  }
  cropped->crop_left = static_cast<size_t>(crop.left);
  cropped->crop_top = static_cast<size_t>(crop.top);
  cropped->crop_right = static_cast<size_t>(frame.width - crop.left - crop.width);
  cropped->crop_bottom = static_cast<size_t>(frame.height - crop.top - crop.height);
  if (auto rc = check_av(av_frame_apply_cropping(cropped.get(), AV_FRAME_CROP_UNALIGNED), "cropping"); !rc) {
    return std::unexpected(rc.error());
  }
  // The two fields of an interlaced frame were taken a field period apart;
  // woven together, anything that moved shows as combs. One field, scaled to
  // the full height, is the picture at one moment, and a thumbnail is far
  // smaller than a field, so nothing of its detail is lost.
  int rows_in = cropped->height;
  int linesizes[4] = {cropped->linesize[0], cropped->linesize[1], cropped->linesize[2], cropped->linesize[3]};
  if (fields && has_fields(*cropped)) {
    rows_in = (cropped->height + 1) / 2;
    for (int& linesize : linesizes) linesize *= 2;
  }
  bool full_range = frame.color_range == AVCOL_RANGE_JPEG;
  const AVPixelFormat source = plain_format(frame, full_range);
  SwsContext* scaler = scalers.get(cropped->width, rows_in, source, width, height, AV_PIX_FMT_BGRA,
                                   SWS_BILINEAR | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT);
  if (!scaler) return fail(RenderError::Conversion, "no conversion from this pixel format");
  const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(source);
  if (descriptor && !(descriptor->flags & AV_PIX_FMT_FLAG_RGB)) {
    sws_setColorspaceDetails(scaler, sws_getCoefficients(sws_colorspace(frame)), full_range ? 1 : 0,
                             sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16);
  }
  uint8_t* planes[4] = {out, nullptr, nullptr, nullptr};
  int strides[4] = {stride, 0, 0, 0};
  const int rows = sws_scale(scaler, cropped->data, linesizes, 0, rows_in, planes, strides);
  if (rows != height) return fail(RenderError::Conversion, "scaling failed");
  return {};
}

// The part of the output the picture covers.
struct Area {
  int x, y, width, height;
};

// All of the output, unless the rotation is one the caller's size fit could
// not have turned (not 0, 90, 180 or 270): then the largest area of the
// picture's own aspect, centred, so that it is never stretched.
Area picture_area(const CropRect& crop, const Placement& placement, int turns) {
  const Area whole{0, 0, placement.width, placement.height};
  const int r = placement.rotation;
  if (r == 0 || r == 90 || r == 180 || r == 270) return whole;
  double seen_w = crop.width / placement.frame_scale_x;
  double seen_h = crop.height / placement.frame_scale_y;
  if (turns % 2) std::swap(seen_w, seen_h);
  if (!(seen_w > 0) || !(seen_h > 0)) return whole;
  const double scale = std::min(placement.width / seen_w, placement.height / seen_h);
  const int w = std::clamp(static_cast<int>(std::lround(seen_w * scale)), 1, placement.width);
  const int h = std::clamp(static_cast<int>(std::lround(seen_h * scale)), 1, placement.height);
  // Rounding of the caller's own fit is no reason for borders.
  if (placement.width - w <= 2 && placement.height - h <= 2) return whole;
  return {(placement.width - w) / 2, (placement.height - h) / 2, w, h};
}

// Where output pixel (x, y) of an area w x h comes from in the scaled
// stored-orientation picture of size sw x sh: undo the flips, then the
// rotation, then the mirror.
struct SourcePoint {
  int64_t u, v;
};
SourcePoint source_of(int64_t x, int64_t y, const Placement& p, int turns, int64_t w, int64_t h, int64_t sw,
                      int64_t sh) {
  if (p.flip_horizontal) x = w - 1 - x;
  if (p.flip_vertical) y = h - 1 - y;
  SourcePoint s{};
  switch (turns) {
    case 0: s = {x, y}; break;
    case 1: s = {y, sh - 1 - x}; break;
    case 2: s = {sw - 1 - x, sh - 1 - y}; break;
    default: s = {sw - 1 - y, x}; break;
  }
  if (p.mirror) s.u = sw - 1 - s.u;
  return s;
}

void finish_alpha(uint8_t* pixel, int alpha) {
  if (alpha == 2) {
    pixel[3] = 255;
  } else if (alpha == 1 && pixel[3] != 255) {
    const unsigned a = pixel[3];
    for (int c = 0; c < 3; ++c) pixel[c] = static_cast<uint8_t>((pixel[c] * a + 127) / 255);
  }
}

}  // namespace

SwsContext* ScalerCache::get(int source_width, int source_height, AVPixelFormat source, int width, int height,
                             AVPixelFormat target, int flags) {
  // swscale frees the kept context itself when the parameters differ.
  context_.reset(sws_getCachedContext(context_.release(), source_width, source_height, source, width, height, target,
                                      flags, nullptr, nullptr, nullptr));
  return context_.get();
}

Result<void> render_bgra(const AVFrame& frame, const Placement& placement, uint8_t* out) {
  ScalerCache scalers;
  return render_bgra(frame, placement, out, scalers);
}

Result<void> render_bgra(const AVFrame& source_frame, const Placement& placement, uint8_t* out, ScalerCache& scalers) {
  if (placement.width <= 0 || placement.height <= 0) return {};
  if (source_frame.width <= 0 || source_frame.height <= 0) return fail(RenderError::NoFrame, "empty frame");
  // swscale widens 5-bit channels by shifting alone: white would stay 248.
  FramePtr widened;
  if (is_packed_16_bit_rgb(source_frame.format)) {
    auto wide = widen_packed_rgb(source_frame);
    if (!wide) return std::unexpected(wide.error());
    widened = std::move(*wide);
  }
  const AVFrame& frame = widened ? *widened : source_frame;
  const int turns = quarter_turns(placement.rotation);
  const CropRect crop = crop_rect(frame, placement, turns);
  const Area area = picture_area(crop, placement, turns);
  const size_t stride = size_t{4} * static_cast<size_t>(placement.width);
  uint8_t* const origin_pixel = out + stride * static_cast<size_t>(area.y) + size_t{4} * static_cast<size_t>(area.x);
  if (area.width != placement.width || area.height != placement.height) {
    std::memset(out, 0, stride * static_cast<size_t>(placement.height));
    if (placement.alpha == 2) {
      for (size_t i = 3; i < stride * static_cast<size_t>(placement.height); i += 4) out[i] = 255;
    }
  }
  const int sw = turns % 2 ? area.height : area.width;
  const int sh = turns % 2 ? area.width : area.height;
  const bool moves = turns != 0 || placement.mirror || placement.flip_horizontal || placement.flip_vertical;

  if (!moves) {
    const int out_stride = static_cast<int>(stride);
    if (auto scaled = scale_to_bgra(frame, crop, placement.fields, sw, sh, origin_pixel, out_stride, scalers);
        !scaled) {
      return scaled;
    }
    if (placement.alpha != 0) {
      for (int y = 0; y < area.height; ++y) {
        uint8_t* row = origin_pixel + stride * static_cast<size_t>(y);
        for (int x = 0; x < area.width; ++x) finish_alpha(row + size_t{4} * static_cast<size_t>(x), placement.alpha);
      }
    }
    return {};
  }

  std::vector<uint8_t> scaled(size_t{4} * static_cast<size_t>(sw) * static_cast<size_t>(sh));
  if (auto rc = scale_to_bgra(frame, crop, placement.fields, sw, sh, scaled.data(), sw * 4, scalers); !rc) return rc;
  // The mapping is affine, so three points give the steps along x and y.
  const auto at = [&](int64_t x, int64_t y) {
    return source_of(x, y, placement, turns, area.width, area.height, sw, sh);
  };
  const SourcePoint origin = at(0, 0), along_x = at(1, 0), along_y = at(0, 1);
  const int64_t step_x = (along_x.v - origin.v) * sw + (along_x.u - origin.u);
  const int64_t step_y = (along_y.v - origin.v) * sw + (along_y.u - origin.u);
  const auto* source = reinterpret_cast<const uint32_t*>(scaled.data());
  for (int y = 0; y < area.height; ++y) {
    int64_t index = origin.v * sw + origin.u + step_y * y;
    uint8_t* row = origin_pixel + stride * static_cast<size_t>(y);
    for (int x = 0; x < area.width; ++x, index += step_x) {
      std::memcpy(row + size_t{4} * static_cast<size_t>(x), source + index, 4);
      finish_alpha(row + size_t{4} * static_cast<size_t>(x), placement.alpha);
    }
  }
  return {};
}

void finish_alpha_type(uint8_t* bgra, size_t count, int alpha) {
  if (alpha == 0) return;
  for (size_t i = 0; i < count; ++i) finish_alpha(bgra + 4 * i, alpha);
}

Liveliness measure_liveliness(const uint8_t* bgra, int width, int height) {
  const int64_t count = int64_t{width} * height;
  if (count <= 0) return {};
  double sum = 0, sum_squares = 0;
  for (int64_t i = 0; i < count; ++i) {
    const uint8_t* p = bgra + i * 4;
    const double luma = 0.114 * p[0] + 0.587 * p[1] + 0.299 * p[2];
    sum += luma;
    sum_squares += luma * luma;
  }
  const double mean = sum / static_cast<double>(count);
  const double variance = std::max(0.0, sum_squares / static_cast<double>(count) - mean * mean);
  return {mean, std::sqrt(variance)};
}

}  // namespace vxapi::detail
