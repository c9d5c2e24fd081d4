/*
 * Recognizes the eight packed 16-bit RGB and BGR formats and copies such a frame into a new 8-bit
 * RGB0 frame of the same size. libavutil's format descriptor unpacks each row one component at a
 * time, so it handles byte and channel order.
 */
#include "packed_rgb.h"

extern "C" {
#include <libavutil/pixdesc.h>
}

#include <vector>

namespace vxapi::detail {

bool is_packed_16_bit_rgb(int format) {
  switch (format) {
    case AV_PIX_FMT_RGB565LE:
    case AV_PIX_FMT_RGB565BE:
    case AV_PIX_FMT_BGR565LE:
    case AV_PIX_FMT_BGR565BE:
    case AV_PIX_FMT_RGB555LE:
    case AV_PIX_FMT_RGB555BE:
    case AV_PIX_FMT_BGR555LE:
    case AV_PIX_FMT_BGR555BE: return true;
    default: return false;
  }
}

Result<FramePtr> widen_packed_rgb(const AVFrame& frame) {
  const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame.format));
  if (!descriptor || !is_packed_16_bit_rgb(frame.format)) return fail(RenderError::Conversion, "not packed RGB");
  FramePtr wide = make_frame();
  wide->width = frame.width;
  wide->height = frame.height;
  wide->format = AV_PIX_FMT_RGB0;
  // A failed allocation throws rather than returning a Result error.
  if (av_frame_get_buffer(wide.get(), 0) < 0) throw std::bad_alloc();
  std::vector<uint16_t> values(static_cast<size_t>(frame.width));
  const uint8_t* planes[4] = {frame.data[0], frame.data[1], frame.data[2], frame.data[3]};
  for (int y = 0; y < frame.height; ++y) {
    uint8_t* out = wide->data[0] + static_cast<ptrdiff_t>(wide->linesize[0]) * y;
    // The descriptor names the components R, G, B in this order.
    for (int c = 0; c < 3; ++c) {
      // Unpacks component c of row y into one 16-bit value per pixel.
      av_read_image_line2(values.data(), planes, frame.linesize, descriptor, 0, y, c, frame.width, 0, 2);
      const int depth = descriptor->comp[c].depth;
      for (int x = 0; x < frame.width; ++x) {
        const unsigned value = values[static_cast<size_t>(x)];
        // Repeating the top bits fills the low ones: a 5-bit 31 gives 248 | 7 = 255, and a 6-bit
        // 63 gives 252 | 3 = 255.
        out[size_t{4} * static_cast<size_t>(x) + static_cast<size_t>(c)] =
            static_cast<uint8_t>(value << (8 - depth) | value >> (2 * depth - 8));
      }
    }
    // The fourth byte is set to 255 on every pixel.
    for (int x = 0; x < frame.width; ++x) out[size_t{4} * static_cast<size_t>(x) + 3] = 255;
  }
  return wide;
}

}  // namespace vxapi::detail
