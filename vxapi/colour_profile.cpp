/*
 * Builds, for a decoded frame, one Little CMS transform into sRGB from the frame's source profile.
 * The source profile is the ICC side data if present, else a profile made from its primaries and
 * transfer fields. for_frame rejects hardware formats, frames without a usable profile, and
 * profiles whose colour space does not fit the pixels. It then builds one of three transforms: a
 * 16-bit one for deep RGB or grey, a 256-entry table for 8-bit grey, or an 8-bit BGRA one.
 * convert_bgra serves 8-bit pictures already reduced, in place. reduce_and_convert scales a deep
 * frame at 16 bits first and converts afterwards.
 */
#include "colour_profile.h"

extern "C" {
#include <libavutil/pixdesc.h>
}

#include <lcms2.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <new>

namespace vxapi::detail {
namespace {

// Little CMS handles are untyped pointers, hence unique_ptr<void>.
struct ProfileCloser {
  void operator()(void* profile) const { cmsCloseProfile(profile); }
};
using ProfilePtr = std::unique_ptr<void, ProfileCloser>;
struct TransformDeleter {
  void operator()(void* transform) const { cmsDeleteTransform(transform); }
};
using TransformPtr = std::unique_ptr<void, TransformDeleter>;
struct ToneCurveFreer {
  void operator()(cmsToneCurve* curve) const { cmsFreeToneCurve(curve); }
};
using ToneCurvePtr = std::unique_ptr<cmsToneCurve, ToneCurveFreer>;

// The xyY chromaticities of the white point and the three primaries, each with Y set to 1.
struct Chromaticities {
  cmsCIExyY white;
  cmsCIExyYTRIPLE primaries;
};

constexpr cmsCIExyY D65{0.3127, 0.3290, 1.0};

// The primaries of the colour fields (ITU-T H.273 numbering, which FFmpeg's
// enumeration keeps), or none for those a profile cannot be built from.
std::optional<Chromaticities> chromaticities(AVColorPrimaries primaries) {
  const auto rgb = [](double rx, double ry, double gx, double gy, double bx, double by) {
    return cmsCIExyYTRIPLE{{rx, ry, 1.0}, {gx, gy, 1.0}, {bx, by, 1.0}};
  };
  switch (primaries) {
    case AVCOL_PRI_BT709:
    // Unspecified primaries are read as BT.709, which shares sRGB's primaries and white point.
    case AVCOL_PRI_UNSPECIFIED: return Chromaticities{D65, rgb(0.640, 0.330, 0.300, 0.600, 0.150, 0.060)};
    case AVCOL_PRI_BT470M: return Chromaticities{{0.310, 0.316, 1.0}, rgb(0.67, 0.33, 0.21, 0.71, 0.14, 0.08)};
    case AVCOL_PRI_BT470BG: return Chromaticities{D65, rgb(0.64, 0.33, 0.29, 0.60, 0.15, 0.06)};
    case AVCOL_PRI_SMPTE170M:
    case AVCOL_PRI_SMPTE240M: return Chromaticities{D65, rgb(0.630, 0.340, 0.310, 0.595, 0.155, 0.070)};
    case AVCOL_PRI_FILM: return Chromaticities{{0.310, 0.316, 1.0}, rgb(0.681, 0.319, 0.243, 0.692, 0.145, 0.049)};
    case AVCOL_PRI_BT2020: return Chromaticities{D65, rgb(0.708, 0.292, 0.170, 0.797, 0.131, 0.046)};
    case AVCOL_PRI_SMPTE431: return Chromaticities{{0.314, 0.351, 1.0}, rgb(0.680, 0.320, 0.265, 0.690, 0.150, 0.060)};
    case AVCOL_PRI_SMPTE432: return Chromaticities{D65, rgb(0.680, 0.320, 0.265, 0.690, 0.150, 0.060)};
    case AVCOL_PRI_EBU3213: return Chromaticities{D65, rgb(0.630, 0.340, 0.295, 0.605, 0.155, 0.077)};
    default: return std::nullopt;
  }
}

// Srgb stands for every SDR video transfer as well as sRGB itself; the rest are pure power curves.
enum class Transfer { Srgb, Linear, Gamma22, Gamma28 };

// Video's own transfers (BT.709, BT.601, BT.2020) are shown on displays as
// sRGB is, as every viewer shows such stills; HDR transfers are not read
// here.
std::optional<Transfer> transfer(AVColorTransferCharacteristic trc) {
  // Any transfer not listed, HDR ones included, yields nothing, so no profile is built from the
  // colour fields.
  switch (trc) {
    case AVCOL_TRC_UNSPECIFIED:
    case AVCOL_TRC_BT709:
    case AVCOL_TRC_SMPTE170M:
    case AVCOL_TRC_BT2020_10:
    case AVCOL_TRC_BT2020_12:
    case AVCOL_TRC_IEC61966_2_1: return Transfer::Srgb;
    case AVCOL_TRC_LINEAR: return Transfer::Linear;
    case AVCOL_TRC_GAMMA22: return Transfer::Gamma22;
    case AVCOL_TRC_GAMMA28: return Transfer::Gamma28;
    default: return std::nullopt;
  }
}

ToneCurvePtr tone_curve(Transfer kind) {
  ToneCurvePtr curve;
  if (kind == Transfer::Srgb) {
    // Little CMS parametric type 4 is Y = (aX + b)^g for X >= d, else cX; at X = 0.5 it gives
    // about (0.474 + 0.052)^2.4 ≈ 0.214.
    const cmsFloat64Number srgb[] = {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045};
    curve.reset(cmsBuildParametricToneCurve(nullptr, 4, srgb));
  } else {
    curve.reset(cmsBuildGamma(nullptr, kind == Transfer::Linear ? 1.0 : kind == Transfer::Gamma22 ? 2.2 : 2.8));
  }
  // Either builder returns null on failure, which is treated as out of memory.
  if (!curve) throw std::bad_alloc();
  return curve;
}

// The profile the frame's colour fields describe; none when they name sRGB
// already or something no profile is built for.
ProfilePtr profile_from_colour_fields(const AVFrame& frame) {
  const auto primaries = chromaticities(frame.color_primaries);
  const auto trc = transfer(frame.color_trc);
  // Colour fields that cannot be described leave the frame unconverted.
  if (!primaries || !trc) return nullptr;
  const bool srgb_primaries =
      frame.color_primaries == AVCOL_PRI_BT709 || frame.color_primaries == AVCOL_PRI_UNSPECIFIED;
  // BT.709 or unspecified primaries with a display transfer are already sRGB, so no transform is
  // built.
  if (srgb_primaries && *trc == Transfer::Srgb) return nullptr;
  const ToneCurvePtr curve = tone_curve(*trc);
  // The same curve serves all three channels.
  cmsToneCurve* curves[3] = {curve.get(), curve.get(), curve.get()};
  ProfilePtr profile(cmsCreateRGBProfile(&primaries->white, &primaries->primaries, curves));
  if (!profile) throw std::bad_alloc();
  return profile;
}

ProfilePtr profile_of(const AVFrame& frame) {
  // An embedded ICC profile wins over the colour fields. The size limit keeps the length within
  // Little CMS's 32-bit count.
  if (const AVFrameSideData* icc = av_frame_get_side_data(&frame, AV_FRAME_DATA_ICC_PROFILE);
      icc && icc->size > 0 && icc->size <= UINT32_MAX) {
    // An unreadable profile gives null here, and for_frame then returns nothing; the colour fields
    // are not tried instead.
    return ProfilePtr(cmsOpenProfileFromMem(icc->data, static_cast<cmsUInt32Number>(icc->size)));
  }
  return profile_from_colour_fields(frame);
}

}  // namespace

struct SrgbConversion::Transform {
  TransformPtr transform;
  // Filled only in the 8-bit grey-profile case, mapping each grey level to its sRGB triple.
  std::array<std::array<uint8_t, 3>, 256> grey_to_rgb{};  // a grey profile on 8-bit grey pixels
};

void attach_icc_profile(AVFrame& frame, std::span<const uint8_t> profile) {
  if (profile.empty()) return;
  AVFrameSideData* data = av_frame_new_side_data(&frame, AV_FRAME_DATA_ICC_PROFILE, profile.size());
  if (!data) throw std::bad_alloc();
  std::memcpy(data->data, profile.data(), profile.size());
}

SrgbConversion::SrgbConversion(std::unique_ptr<Transform> transform, bool deep, bool grey)
    : transform_(std::move(transform)), deep_(deep), grey_(grey) {}
SrgbConversion::SrgbConversion(SrgbConversion&&) noexcept = default;
SrgbConversion& SrgbConversion::operator=(SrgbConversion&&) noexcept = default;
SrgbConversion::~SrgbConversion() = default;

std::optional<SrgbConversion> SrgbConversion::for_frame(const AVFrame& frame) {
  const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame.format));
  // Hardware frames have no pixels in memory to convert.
  if (!descriptor || (descriptor->flags & AV_PIX_FMT_FLAG_HWACCEL)) return std::nullopt;
  const ProfilePtr source = profile_of(frame);
  if (!source) return std::nullopt;
  const bool rgb = (descriptor->flags & AV_PIX_FMT_FLAG_RGB) != 0;
  // Grey means not RGB, not palette, and at most two components: grey plus alpha.
  const bool grey = !rgb && !(descriptor->flags & AV_PIX_FMT_FLAG_PAL) && descriptor->nb_components <= 2;
  const cmsColorSpaceSignature space = cmsGetColorSpace(source.get());
  // Only an RGB profile, or a grey profile on grey pixels, describes the pixels.
  if (space != cmsSigRgbData && !(space == cmsSigGrayData && grey)) return std::nullopt;
  const bool grey_profile = space == cmsSigGrayData;
  // Only RGB and grey keep their many bits through the reduction; YUV goes
  // through the scaler's own conversion to 8-bit RGB.
  const bool deep = (rgb || grey) && !(descriptor->flags & AV_PIX_FMT_FLAG_FLOAT) && descriptor->comp[0].depth > 8;
  const ProfilePtr srgb(cmsCreate_sRGBProfile());
  if (!srgb) throw std::bad_alloc();

  auto transform = std::make_unique<Transform>();
  const auto make = [&](cmsUInt32Number in, cmsUInt32Number out, cmsUInt32Number flags) {
    transform->transform.reset(cmsCreateTransform(source.get(), in, srgb.get(), out, INTENT_PERCEPTUAL, flags));
    return transform->transform != nullptr;
  };
  if (deep) {
    // The input formats match what reduce_and_convert scales to: YA16 for grey and RGBA64
    // otherwise. The output is 8-bit RGBA with alpha copied.
    if (!make(grey_profile ? TYPE_GRAYA_16 : TYPE_RGBA_16, TYPE_RGBA_8, cmsFLAGS_COPY_ALPHA)) return std::nullopt;
  } else if (grey_profile) {
    // 256 levels in all: the table is the whole conversion.
    if (!make(TYPE_GRAY_8, TYPE_RGB_8, 0)) return std::nullopt;
    std::array<uint8_t, 256> levels{};
    for (size_t i = 0; i < levels.size(); ++i) levels[i] = static_cast<uint8_t>(i);
    // The 256 levels 0..255 are pushed through once. After this the table, not the transform, does
    // all grey conversion.
    cmsDoTransform(transform->transform.get(), levels.data(), transform->grey_to_rgb.data(), 256);
  } else if (!make(TYPE_BGRA_8, TYPE_BGRA_8, cmsFLAGS_COPY_ALPHA)) {
    return std::nullopt;
  }
  return SrgbConversion(std::move(transform), deep, grey_profile);
}

void SrgbConversion::convert_bgra(uint8_t* pixels, size_t count) const {
  // Meant only for non-deep conversions, which set up either the table or the BGRA transform.
  if (grey_) {
    // The picture is grey, so blue holds its level as well as any channel.
    for (size_t i = 0; i < count; ++i, pixels += 4) {
      // Each pixel's blue byte selects the table entry. The table's R, G and B are written back in
      // B, G, R order, and alpha is left alone.
      const auto& rgb = transform_->grey_to_rgb[pixels[0]];
      pixels[0] = rgb[2];
      pixels[1] = rgb[1];
      pixels[2] = rgb[0];
    }
    return;
  }
  // At 2^20 pixels a call, 2,500,000 pixels take three calls: 1,048,576, 1,048,576 and 402,848.
  constexpr size_t CHUNK = size_t{1} << 20;  // Little CMS counts pixels in 32 bits
  for (size_t done = 0; done < count; done += CHUNK) {
    const auto pixels_now = static_cast<cmsUInt32Number>(std::min(CHUNK, count - done));
    // Input and output share the buffer, and each pixel is 4 bytes.
    cmsDoTransform(transform_->transform.get(), pixels + 4 * done, pixels + 4 * done, pixels_now);
  }
}

// Meant only for a deep conversion, since the scaler's output format must match the 16-bit input
// of the transform.
Result<FramePtr> SrgbConversion::reduce_and_convert(const AVFrame& frame, int width, int height) const {
  const AVPixelFormat deep_format = grey_ ? AV_PIX_FMT_YA16 : AV_PIX_FMT_RGBA64;
  SwsPtr scaler(sws_getContext(frame.width, frame.height, static_cast<AVPixelFormat>(frame.format), width, height,
                               deep_format, SWS_BILINEAR | SWS_ACCURATE_RND, nullptr, nullptr, nullptr));
  if (!scaler) return fail(RenderError::Conversion, "no conversion from this pixel format");
  FramePtr reduced = make_frame();
  reduced->width = width;
  reduced->height = height;
  reduced->format = deep_format;
  if (av_frame_get_buffer(reduced.get(), 0) < 0) throw std::bad_alloc();
  // sws_scale returns the number of output rows written, so anything but `height` means the
  // reduction failed.
  if (sws_scale(scaler.get(), frame.data, frame.linesize, 0, frame.height, reduced->data, reduced->linesize) !=
      height) {
    return fail(RenderError::Conversion, "scaling failed");
  }
  FramePtr converted = make_frame();
  converted->width = width;
  converted->height = height;
  converted->format = AV_PIX_FMT_RGBA;
  if (av_frame_get_buffer(converted.get(), 0) < 0) throw std::bad_alloc();
  // Row strides are passed because frame rows may be padded. The plane strides stay 0, as both
  // formats keep all channels in one plane.
  cmsDoTransformLineStride(transform_->transform.get(), reduced->data[0], converted->data[0],
                           static_cast<cmsUInt32Number>(width), static_cast<cmsUInt32Number>(height),
                           static_cast<cmsUInt32Number>(reduced->linesize[0]),
                           static_cast<cmsUInt32Number>(converted->linesize[0]), 0, 0);
  return converted;
}

}  // namespace vxapi::detail
