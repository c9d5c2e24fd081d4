/*
 * Tells whether an animated GIF leaves anything transparent on screen. gif_shows_through decodes
 * the stream from the packet the caller already read, then reads further packets itself, and hands
 * each picture the decoder composes to screen_shows_through, which looks for an alpha byte below
 * 255. The answer is true at the first such picture, and false once the file ends or the picture,
 * pixel or read budget runs out.
 */
#include "gif_frames.h"

#include "media.h"

namespace vxapi::detail {
namespace {

// Pictures and pixels looked at: a long animation is answered by what its
// first seconds show, at the cost of a few decoded screens.
constexpr int MAX_PICTURES = 500;
constexpr int64_t MAX_SCREEN_PIXELS = MAX_PIXELS;
// Packets of other streams, which are dropped, also spend reads.
constexpr int MAX_READS = 4 * MAX_PICTURES;

}  // namespace

bool screen_shows_through(const AVFrame& screen) {
  // Pictures in any other format carry no alpha byte and count as opaque.
  if (screen.format != AV_PIX_FMT_BGRA) return false;
  for (int y = 0; y < screen.height; ++y) {
    const uint8_t* row = screen.data[0] + static_cast<ptrdiff_t>(screen.linesize[0]) * y;
    for (int x = 0; x < screen.width; ++x) {
      if (row[size_t{4} * static_cast<size_t>(x) + 3] != 255) return true;
    }
  }
  return false;
}

bool gif_shows_through(AVFormatContext& format, int stream, const AVPacket& first) {
  auto decoder = open_decoder(*format.streams[stream], DecoderThreads{}, 0);
  if (!decoder) return false;
  FramePtr frame = make_frame();
  PacketPtr packet = make_packet();
  int pictures = 0;
  int64_t pixels = 0;
  const AVPacket* next = &first;
  for (int read = 0; read < MAX_READS; ++read) {
    if (!next) {
      if (av_read_frame(&format, packet.get()) < 0) break;
      if (packet->stream_index != stream) {
        av_packet_unref(packet.get());
        continue;
      }
      next = packet.get();
    }
    const int sent = avcodec_send_packet(decoder->get(), next);
    next = nullptr;
    av_packet_unref(packet.get());
    if (sent < 0) continue;
    while (avcodec_receive_frame(decoder->get(), frame.get()) == 0) {
      if (screen_shows_through(*frame)) return true;
      pixels += int64_t{frame->width} * frame->height;
      av_frame_unref(frame.get());
      if (++pictures >= MAX_PICTURES || pixels >= MAX_SCREEN_PIXELS) return false;
    }
  }
  return false;
}

}  // namespace vxapi::detail
