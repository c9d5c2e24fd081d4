// Tone maps small HDR frames made from any bytes: any readable (and a few
// unreadable) pixel formats, sizes, crops that leave the planes unaligned,
// colour tags, light-level and mastering metadata as a file may state them
// (zero, tiny, huge), any sample values the format's depth allows, and any
// output size. Whatever it returns, it must not read or index outside its
// tables and planes, and what it returns must be the picture asked for.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" {
#include <libavutil/mastering_display_metadata.h>
#include <libavutil/pixdesc.h>
}

#include "tone_map.h"

namespace {

using namespace vxapi::detail;

constexpr AVPixelFormat FORMATS[] = {
    AV_PIX_FMT_YUV420P,     AV_PIX_FMT_YUV422P,     AV_PIX_FMT_YUV444P,      AV_PIX_FMT_YUV420P10LE,
    AV_PIX_FMT_YUV422P10LE, AV_PIX_FMT_YUV444P10LE, AV_PIX_FMT_YUV420P12LE,  AV_PIX_FMT_YUV444P12LE,
    AV_PIX_FMT_YUV420P16LE, AV_PIX_FMT_YUV444P16LE, AV_PIX_FMT_YUVA420P10LE, AV_PIX_FMT_YUV440P,
    AV_PIX_FMT_YUV410P,     AV_PIX_FMT_NV12,        AV_PIX_FMT_P010LE,       AV_PIX_FMT_GBRP10LE,
};

constexpr int MAX_SIDE = 48;

void attach_metadata(FuzzedDataProvider& input, AVFrame& frame) {
  if (input.ConsumeBool()) {
    AVContentLightMetadata* light = av_content_light_metadata_create_side_data(&frame);
    if (!light) std::abort();
    light->MaxCLL = input.ConsumeIntegral<std::uint16_t>();
    light->MaxFALL = input.ConsumeIntegral<std::uint16_t>();
  }
  if (input.ConsumeBool()) {
    AVMasteringDisplayMetadata* display = av_mastering_display_metadata_create_side_data(&frame);
    if (!display) std::abort();
    display->has_luminance = input.ConsumeBool();
    display->max_luminance = {input.ConsumeIntegral<int>(), input.ConsumeIntegral<int>()};
    display->min_luminance = {input.ConsumeIntegral<int>(), input.ConsumeIntegral<int>()};
  }
}

// Fills every plane, row by row, with samples masked to the format's depth.
void fill_samples(FuzzedDataProvider& input, AVFrame& frame, const AVPixFmtDescriptor& descriptor) {
  const int depth = descriptor.comp[0].depth;
  const int bytes = depth > 8 ? 2 : 1;
  const unsigned mask = (1u << depth) - 1;
  for (int plane = 0; plane < 4 && frame.data[plane]; ++plane) {
    const bool chroma = (plane == 1 || plane == 2) && !(descriptor.flags & AV_PIX_FMT_FLAG_RGB);
    const int width = chroma ? AV_CEIL_RSHIFT(frame.width, descriptor.log2_chroma_w) : frame.width;
    const int height = chroma ? AV_CEIL_RSHIFT(frame.height, descriptor.log2_chroma_h) : frame.height;
    const int samples = plane == 1 && descriptor.comp[1].plane == descriptor.comp[2].plane ? 2 * width : width;
    for (int y = 0; y < height; ++y) {
      std::uint8_t* row = frame.data[plane] + static_cast<std::ptrdiff_t>(y) * frame.linesize[plane];
      for (int x = 0; x < samples; ++x) {
        const unsigned value = input.ConsumeIntegral<std::uint16_t>() & mask;
        if (bytes == 1) {
          row[x] = static_cast<std::uint8_t>(value);
        } else {
          row[2 * x] = static_cast<std::uint8_t>(value);
          row[2 * x + 1] = static_cast<std::uint8_t>(value >> 8);
        }
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const AVPixelFormat format = input.PickValueInArray(FORMATS);
  const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(format);
  FramePtr frame = make_frame();
  frame->format = format;
  frame->width = input.ConsumeIntegralInRange(1, MAX_SIDE);
  frame->height = input.ConsumeIntegralInRange(1, MAX_SIDE);
  if (av_frame_get_buffer(frame.get(), 0) < 0) std::abort();
  frame->color_trc = input.ConsumeBool() ? AVCOL_TRC_SMPTE2084 : AVCOL_TRC_ARIB_STD_B67;
  frame->colorspace = static_cast<AVColorSpace>(input.ConsumeIntegralInRange<int>(0, AVCOL_SPC_NB - 1));
  frame->color_primaries = static_cast<AVColorPrimaries>(input.ConsumeIntegralInRange<int>(0, AVCOL_PRI_NB - 1));
  frame->color_range = static_cast<AVColorRange>(input.ConsumeIntegralInRange<int>(0, AVCOL_RANGE_NB - 1));
  frame->chroma_location = static_cast<AVChromaLocation>(input.ConsumeIntegralInRange<int>(0, AVCHROMA_LOC_NB - 1));
  // A crop on the left leaves planes that start off their alignment.
  const int crop = input.ConsumeIntegralInRange(0, 3);
  const int out_width = input.ConsumeIntegralInRange(0, MAX_SIDE);
  const int out_height = input.ConsumeIntegralInRange(0, MAX_SIDE);
  attach_metadata(input, *frame);
  fill_samples(input, *frame, *descriptor);
  if (crop < frame->width) {
    frame->crop_left = static_cast<std::size_t>(crop);
    if (av_frame_apply_cropping(frame.get(), AV_FRAME_CROP_UNALIGNED) < 0) std::abort();
  }

  const auto sdr = tone_map_to_sdr(*frame, out_width, out_height);
  if (!sdr) return 0;
  const AVFrame& out = **sdr;
  if (out.format != AV_PIX_FMT_GBRP || out.width != out_width || out.height != out_height) std::abort();
  return 0;
}
