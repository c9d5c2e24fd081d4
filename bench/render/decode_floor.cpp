// The floor a thumbnail at an exact time can reach: one process, the file
// and decoder opened once and kept warm, freed memory kept in the process,
// and for each time only the work no renderer can skip: seek to the keyframe
// before it, decode forward to the frame shown at it (skipping frames that
// nothing refers to and that are never shown, stopping there), scale that
// frame to 480x270 BGRA.
//
//   decode_floor THREADS FILE WARM_SECONDS SECONDS...
// decodes at WARM_SECONDS first, untimed, then prints the mean milliseconds
// per one of SECONDS on standard output.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

struct FormatCloser {
  void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
struct CodecFreer {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameFreer {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketFreer {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct SwsFreer {
  void operator()(SwsContext* c) const { sws_freeContext(c); }
};

[[noreturn]] void die(const char* what) {
  std::fprintf(stderr, "decode_floor: %s\n", what);
  std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) die("usage: decode_floor THREADS FILE WARM_SECONDS SECONDS...");
  // Frame buffers freed between times stay in the process: blocks under 32 MiB come from the heap
  // rather than fresh mappings, the heap grows in 16 MiB steps, and memory goes back only when 256
  // MiB lie free at its top.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
  mallopt(M_TOP_PAD, 16 << 20);
  const int threads = std::atoi(argv[1]);
  AVFormatContext* raw = nullptr;
  if (avformat_open_input(&raw, argv[2], nullptr, nullptr) < 0) die("cannot open the file");
  std::unique_ptr<AVFormatContext, FormatCloser> format(raw);
  const int index = av_find_best_stream(format.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (index < 0) die("no video");
  AVStream* stream = format->streams[index];
  const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
  std::unique_ptr<AVCodecContext, CodecFreer> decoder(avcodec_alloc_context3(codec));
  avcodec_parameters_to_context(decoder.get(), stream->codecpar);
  // The decoder works in the stream's time base, so best-effort timestamps compare directly
  // against target below.
  decoder->pkt_timebase = stream->time_base;
  decoder->thread_count = threads;
  decoder->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
  if (avcodec_open2(decoder.get(), codec, nullptr) < 0) die("cannot open the decoder");

  std::unique_ptr<AVPacket, PacketFreer> packet(av_packet_alloc());
  std::unique_ptr<AVFrame, FrameFreer> frame(av_frame_alloc());
  std::unique_ptr<AVFrame, FrameFreer> shown(av_frame_alloc());
  std::vector<uint8_t> bgra(480 * 270 * 4);
  const int64_t start = stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0;

  double total_ms = 0;
  for (int i = 3; i < argc; ++i) {
    const auto began = std::chrono::steady_clock::now();
    // Seconds become stream ticks from the stream's start: with a time base of 1/90000 and a start
    // of 0, 2.5 s gives a target of 225000.
    const int64_t target = start + static_cast<int64_t>(std::atof(argv[i]) / av_q2d(stream->time_base));
    // Lands on the keyframe at or before target; the flush and the unref keep nothing from the
    // previous time.
    av_seek_frame(format.get(), index, target, AVSEEK_FLAG_BACKWARD);
    avcodec_flush_buffers(decoder.get());
    av_frame_unref(shown.get());
    bool draining = false, done = false;
    int64_t latest_before = AV_NOPTS_VALUE;
    while (!done) {
      if (!draining) {
        // Reading stops at end of file or at the first video packet whose decode time is after
        // target; a null packet then drains the frames the decoder still holds.
        if (av_read_frame(format.get(), packet.get()) < 0 ||
            (packet->stream_index == index && packet->dts != AV_NOPTS_VALUE && packet->dts > target)) {
          av_packet_unref(packet.get());
          avcodec_send_packet(decoder.get(), nullptr);
          draining = true;
        } else if (packet->stream_index != index) {
          av_packet_unref(packet.get());
          continue;
        } else {
          const int64_t pts = packet->pts;
          // A packet cannot be the frame shown at target when its time is after target, or before
          // the latest time at or before target seen so far, because that later frame covers
          // target; such packets are decoded only if other frames refer to them.
          const bool never_shown =
              pts != AV_NOPTS_VALUE && (pts > target || (latest_before != AV_NOPTS_VALUE && pts < latest_before));
          if (pts != AV_NOPTS_VALUE && pts <= target && (latest_before == AV_NOPTS_VALUE || pts > latest_before))
            latest_before = pts;
          decoder->skip_frame = never_shown ? AVDISCARD_NONREF : AVDISCARD_DEFAULT;
          avcodec_send_packet(decoder.get(), packet.get());
          av_packet_unref(packet.get());
        }
      }
      while (true) {
        // With no frame ready the loop returns to reading, or ends while draining; a frame after
        // target ends the search with the last earlier frame kept, and a frame exactly at target
        // ends it at once.
        if (avcodec_receive_frame(decoder.get(), frame.get()) < 0) {
          if (draining) done = true;
          break;
        }
        if (frame->best_effort_timestamp > target) {
          done = true;
          break;
        }
        av_frame_unref(shown.get());
        av_frame_move_ref(shown.get(), frame.get());
        if (shown->best_effort_timestamp == target) {
          done = true;
          break;
        }
      }
    }
    if (!shown->data[0]) die("no frame");
    // A scaler is built for each time, so its setup is timed too; it writes one packed plane with
    // a stride of 1920 bytes.
    std::unique_ptr<SwsContext, SwsFreer> scaler(
        sws_getContext(shown->width, shown->height, static_cast<AVPixelFormat>(shown->format), 480, 270,
                       AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr));
    uint8_t* planes[4] = {bgra.data(), nullptr, nullptr, nullptr};
    int strides[4] = {480 * 4, 0, 0, 0};
    sws_scale(scaler.get(), shown->data, shown->linesize, 0, shown->height, planes, strides);
    // argv[3] is the untimed warm time, so only the later arguments add time, and the mean below
    // divides by their count.
    if (i > 3) total_ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began).count();
  }
  std::printf("%.3f\n", total_ms / (argc - 4));
  return 0;
}
