// JPEG XL through libjxl, on its own thread pool. Its orientation is kept
// out of the pixels, as for every still, and reported instead.
#include "colour_profile.h"
#include "jpeg_header.h"
#include "still_decoders.h"

#include <jxl/decode.h>
#include <jxl/decode_cxx.h>
#include <jxl/thread_parallel_runner.h>
#include <jxl/thread_parallel_runner_cxx.h>

#include <vector>

namespace vxapi::detail {
namespace {

bool is_srgb(const JxlColorEncoding& encoding) {
  const bool srgb_space = encoding.color_space == JXL_COLOR_SPACE_GRAY ||
                          (encoding.color_space == JXL_COLOR_SPACE_RGB && encoding.primaries == JXL_PRIMARIES_SRGB);
  return srgb_space && encoding.white_point == JXL_WHITE_POINT_D65 &&
         encoding.transfer_function == JXL_TRANSFER_FUNCTION_SRGB;
}

// The colour of the pixels the decoder will hand out. A picture stored in
// the decoder's own colour space (lossy) is asked for in sRGB, which it
// makes without a colour-management library; one kept in its original space
// (lossless) comes with that space's ICC profile, empty when it is sRGB.
Result<std::vector<uint8_t>> settle_colour(JxlDecoder* decoder, const JxlBasicInfo& info) {
  JxlColorEncoding encoding{};
  const bool encoded =
      JxlDecoderGetColorAsEncodedProfile(decoder, nullptr, JXL_COLOR_PROFILE_TARGET_DATA, &encoding) == JXL_DEC_SUCCESS;
  if (!info.uses_original_profile) {
    JxlColorEncoding srgb{};
    srgb.color_space = info.num_color_channels < 3 ? JXL_COLOR_SPACE_GRAY : JXL_COLOR_SPACE_RGB;
    srgb.white_point = JXL_WHITE_POINT_D65;
    srgb.primaries = JXL_PRIMARIES_SRGB;
    srgb.transfer_function = JXL_TRANSFER_FUNCTION_SRGB;
    srgb.rendering_intent = JXL_RENDERING_INTENT_PERCEPTUAL;
    if (encoded && is_srgb(encoding)) return std::vector<uint8_t>{};
    if (JxlDecoderSetPreferredColorProfile(decoder, &srgb) == JXL_DEC_SUCCESS) return std::vector<uint8_t>{};
  } else if (encoded && is_srgb(encoding)) {
    return std::vector<uint8_t>{};
  }
  size_t size = 0;
  if (JxlDecoderGetICCProfileSize(decoder, nullptr, JXL_COLOR_PROFILE_TARGET_DATA, &size) != JXL_DEC_SUCCESS) {
    return std::vector<uint8_t>{};
  }
  std::vector<uint8_t> icc(size);
  if (JxlDecoderGetColorAsICCProfile(decoder, nullptr, JXL_COLOR_PROFILE_TARGET_DATA, icc.data(), icc.size()) !=
      JXL_DEC_SUCCESS) {
    return fail(RenderError::Library, "JPEG XL colour profile");
  }
  return icc;
}

// Runs the decoder until the header is read or, with `frame`, the whole
// picture is in it, with its colour profile attached.
Result<JxlBasicInfo> run_decoder(const StillFile& still, FramePtr* frame) {
  const JxlDecoderPtr decoder = JxlDecoderMake(nullptr);
  if (!decoder) throw std::bad_alloc();
  JxlThreadParallelRunnerPtr runner;
  if (frame) {
    runner = JxlThreadParallelRunnerMake(nullptr, JxlThreadParallelRunnerDefaultNumWorkerThreads());
    if (!runner ||
        JxlDecoderSetParallelRunner(decoder.get(), JxlThreadParallelRunner, runner.get()) != JXL_DEC_SUCCESS) {
      return fail(RenderError::Library, "JPEG XL thread pool");
    }
  }
  const int events = JXL_DEC_BASIC_INFO | (frame ? JXL_DEC_COLOR_ENCODING | JXL_DEC_FULL_IMAGE : 0);
  if (JxlDecoderSubscribeEvents(decoder.get(), events) != JXL_DEC_SUCCESS ||
      JxlDecoderSetKeepOrientation(decoder.get(), JXL_TRUE) != JXL_DEC_SUCCESS ||
      JxlDecoderSetUnpremultiplyAlpha(decoder.get(), JXL_TRUE) != JXL_DEC_SUCCESS ||
      JxlDecoderSetInput(decoder.get(), still.bytes.data(), still.bytes.size()) != JXL_DEC_SUCCESS) {
    return fail(RenderError::Library, "JPEG XL decoder setup");
  }
  JxlDecoderCloseInput(decoder.get());
  JxlBasicInfo info{};
  std::vector<uint8_t> icc;
  const JxlPixelFormat format{4, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
  for (;;) {
    switch (JxlDecoderProcessInput(decoder.get())) {
      case JXL_DEC_BASIC_INFO:
        if (JxlDecoderGetBasicInfo(decoder.get(), &info) != JXL_DEC_SUCCESS) {
          return fail(RenderError::Library, "JPEG XL header");
        }
        if (!acceptable_size(info.xsize, info.ysize)) return fail(RenderError::RefusedSize, "picture too large");
        if (!frame) return info;
        break;
      case JXL_DEC_COLOR_ENCODING: {
        auto profile = settle_colour(decoder.get(), info);
        if (!profile) return std::unexpected(profile.error());
        icc = std::move(*profile);
        break;
      }
      case JXL_DEC_NEED_IMAGE_OUT_BUFFER: {
        auto allocated = allocate_frame(static_cast<int>(info.xsize), static_cast<int>(info.ysize), AV_PIX_FMT_RGBA);
        if (!allocated) return std::unexpected(allocated.error());
        *frame = std::move(*allocated);
        AVFrame& out = **frame;
        // Rows padded to the frame's line size: rounding up to a multiple
        // of it gives it exactly.
        JxlPixelFormat rows = format;
        rows.align = static_cast<size_t>(out.linesize[0]);
        if (JxlDecoderSetImageOutBuffer(decoder.get(), &rows, out.data[0],
                                        static_cast<size_t>(out.linesize[0]) * info.ysize) != JXL_DEC_SUCCESS) {
          return fail(RenderError::Library, "JPEG XL output buffer");
        }
        break;
      }
      case JXL_DEC_FULL_IMAGE:
      case JXL_DEC_SUCCESS:
        if (frame && *frame) attach_icc_profile(**frame, icc);
        return info;
      case JXL_DEC_NEED_MORE_INPUT: return fail(RenderError::Library, "JPEG XL file cut short");
      case JXL_DEC_ERROR: return fail(RenderError::Library, "decoding the JPEG XL");
      default: break;
    }
  }
}

}  // namespace

Result<void> describe_jpeg_xl(const StillFile& still, MediaInfo& info) {
  auto basic = run_decoder(still, nullptr);
  if (!basic) return std::unexpected(basic.error());
  info.codec = "jpegxl";
  info.stored_width = static_cast<int>(basic->xsize);
  info.stored_height = static_cast<int>(basic->ysize);
  info.has_alpha = basic->alpha_bits > 0;
  // JPEG XL's orientation field takes EXIF's values.
  const Orientation orientation = orientation_from_exif(static_cast<int>(basic->orientation));
  info.rotation = orientation.rotation;
  info.mirror = orientation.mirror;
  return {};
}

Result<FramePtr> decode_jpeg_xl(const StillFile& still) {
  FramePtr frame;
  auto basic = run_decoder(still, &frame);
  if (!basic) return std::unexpected(basic.error());
  if (!frame) return fail(RenderError::NoFrame, "JPEG XL without a picture");
  return frame;
}

}  // namespace vxapi::detail
