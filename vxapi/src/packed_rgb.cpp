/*
 * Converts one frame in a 16-bit packed RGB format into a frame of 8 bits per channel. It handles
 * 565 and 555 layouts, in either byte order and either channel order. is_packed_16_bit_rgb decides
 * which formats widen_packed_rgb accepts. The pixel-format descriptor supplies the endianness and
 * each channel's bit position, so one loop serves all eight formats.
 */
#include "packed_rgb.h"

extern "C" {
#include <libavutil/pixdesc.h>
}

namespace vxapi_detail {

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
  // A failed allocation is thrown, not returned, so the Result's error only ever says the format
  // was refused.
  if (av_frame_get_buffer(wide.get(), 0) < 0) throw std::bad_alloc();
  const bool big_endian = (descriptor->flags & AV_PIX_FMT_FLAG_BE) != 0;
  for (int y = 0; y < frame.height; ++y) {
    const uint8_t* in = frame.data[0] + static_cast<ptrdiff_t>(frame.linesize[0]) * y;
    uint8_t* out = wide->data[0] + static_cast<ptrdiff_t>(wide->linesize[0]) * y;
    for (int x = 0; x < frame.width; ++x, in += 2, out += 4) {
      // The two bytes of each pixel are read according to the descriptor's big-endian flag.
      const unsigned word = big_endian ? (in[0] << 8 | in[1]) : (in[1] << 8 | in[0]);
      // The descriptor names the components R, G, B in this order.
      for (int c = 0; c < 3; ++c) {
        const AVComponentDescriptor& component = descriptor->comp[c];
        const unsigned value = (word >> component.shift) & ((1u << component.depth) - 1);
        // The top bits are repeated into the low bits so a full channel becomes 255. For depth 5,
        // 31 gives 248|7 = 255 and 16 gives 128|4 = 132.
        out[c] = static_cast<uint8_t>(value << (8 - component.depth) | value >> (2 * component.depth - 8));
      }
      // The fourth byte of RGB0 is padding and is set to 255.
      out[3] = 255;
    }
  }
  return wide;
}

}  // namespace vxapi_detail
