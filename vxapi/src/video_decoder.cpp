#include "video_decoder.h"

#include <algorithm>
#include <cmath>
#include <thread>

namespace vxapi_detail {
namespace {

constexpr int kMaxReads = 20000;          // packets read for one frame
constexpr int kMaxFailedPackets = 64;     // packets the decoder refused in a row
constexpr int64_t kThreadMemoryBudget = 64LL << 20;

int64_t frame_time(const AVFrame& frame) {
  return frame.best_effort_timestamp != AV_NOPTS_VALUE ? frame.best_effort_timestamp : frame.pts;
}

// Ticks of the stream's time base from one frame to the next when the
// container declares a constant rate (every frame lasting the same) that is a
// whole number of ticks; 0 otherwise.
int64_t constant_frame_step(const AVStream& stream) {
  const AVRational rate = stream.r_frame_rate;
  if (rate.num <= 0 || rate.den <= 0 || av_cmp_q(rate, stream.avg_frame_rate) != 0) return 0;
  const AVRational base = stream.time_base;
  if (base.num <= 0 || base.den <= 0) return 0;
  // One frame lasts rate.den / rate.num seconds = rate.den * base.den / (rate.num * base.num) ticks.
  const int64_t numerator = int64_t{rate.den} * base.den;
  const int64_t denominator = int64_t{rate.num} * base.num;
  if (numerator % denominator != 0) return 0;
  return numerator / denominator;
}

}  // namespace

int decoder_threads(int width, int height, int requested) {
  const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  int threads = requested > 0 ? requested : std::min(cores, 8);
  // Each frame thread holds pictures in flight and its own references:
  // measured at about 4 bytes per pixel for 8-bit 4:2:0 (reckoned at 6 for
  // headroom). A 3840x2160 picture thus gets one thread: one decoding peaks
  // near 131 MB of the process, a second thread takes it to about 163 MB.
  const int64_t thread_bytes = std::max<int64_t>(1, int64_t{width} * height * 6);
  threads = static_cast<int>(std::min<int64_t>(threads, std::max<int64_t>(1, kThreadMemoryBudget / thread_bytes)));
  return std::max(1, threads);
}

Result<VideoDecoder> VideoDecoder::open(Media& media, int threads) {
  const AVStream& stream = *media.format->streams[media.stream];
  auto decoder = open_decoder(stream, decoder_threads(media.info.width, media.info.height, threads), 0);
  if (!decoder) return std::unexpected(decoder.error());
  return VideoDecoder(media, std::move(*decoder), constant_frame_step(stream));
}

Result<FramePtr> VideoDecoder::frame_at(double seconds) {
  // A damaged or cut file may lack the keyframe before the time; decoding
  // from earlier keyframes then finds the last frame that can be shown.
  auto frame = frame_from_keyframe_before(seconds, seconds);
  for (double earlier = seconds / 2; !frame && seconds > 0 && earlier >= seconds / 8; earlier /= 2) {
    frame = frame_from_keyframe_before(earlier, seconds);
  }
  if (!frame && seconds > 0) frame = frame_from_keyframe_before(0, seconds);
  return frame;
}

Result<FramePtr> VideoDecoder::frame_from_keyframe_before(double seek_seconds, double seconds) {
  AVFormatContext& format = *media_->format;
  const AVStream& stream = *format.streams[media_->stream];
  const int64_t start = stream.start_time != AV_NOPTS_VALUE ? stream.start_time : 0;
  const auto timestamp = [&](double at) {
    const double offset = std::isfinite(at) ? std::max(0.0, at) / av_q2d(stream.time_base) : 0;
    return start + static_cast<int64_t>(std::min(offset, 9.0e18));
  };
  const int64_t target = timestamp(seconds);

  if (av_seek_frame(&format, media_->stream, timestamp(seek_seconds), AVSEEK_FLAG_BACKWARD) < 0) {
    // Some containers cannot seek by time; start over from the first byte.
    if (auto rc = check_av(avformat_seek_file(&format, -1, INT64_MIN, 0, 0, AVSEEK_FLAG_BYTE), "seeking"); !rc) {
      return std::unexpected(rc.error());
    }
  }
  avcodec_flush_buffers(decoder_.get());

  // Keep the latest frame not after the target; the first frame beyond it
  // ends the search.
  FrameSearch search{target, frame_step_, nullptr, make_frame()};
  PacketPtr packet = make_packet();
  int failed_packets = 0;
  bool draining = false;
  for (int read = 0; read < kMaxReads; ++read) {
    if (!draining) {
      const int rc = av_read_frame(&format, packet.get());
      if (rc < 0) {
        // End of file or a damaged tail: what the decoder holds still counts.
        draining = true;
        avcodec_send_packet(decoder_.get(), nullptr);
      } else if (packet->stream_index != media_->stream) {
        av_packet_unref(packet.get());
        continue;
      } else {
        // A frame that ends before the target is never shown; when nothing
        // refers to it either, the decoder may skip it.
        const bool passed = packet->pts != AV_NOPTS_VALUE && packet->duration > 0 &&
                            packet->pts + packet->duration <= target;
        decoder_->skip_frame = passed ? AVDISCARD_NONREF : AVDISCARD_DEFAULT;
        int sent = avcodec_send_packet(decoder_.get(), packet.get());
        // A full decoder takes the packet once its finished frames are out:
        // after draining them, the same packet is offered once more.
        if (sent == AVERROR(EAGAIN)) {
          if (auto found = take_frames(search)) return std::move(*found);
          sent = avcodec_send_packet(decoder_.get(), packet.get());
        }
        av_packet_unref(packet.get());
        if (sent < 0) {
          if (++failed_packets > kMaxFailedPackets) break;
          continue;
        }
        failed_packets = 0;
      }
    }
    if (auto found = take_frames(search)) return std::move(*found);
  }
  if (search.shown) return std::move(search.shown);
  return fail(RenderError::NoFrame, "no frame decoded");
}

std::optional<Result<FramePtr>> VideoDecoder::take_frames(FrameSearch& search) {
  while (true) {
    const int received = avcodec_receive_frame(decoder_.get(), search.frame.get());
    if (received == AVERROR(EAGAIN)) return std::nullopt;
    if (received < 0) {  // end of stream or a broken decoder
      if (search.shown) return std::move(search.shown);
      return fail(RenderError::NoFrame, "no frame at the time asked");
    }
    const int64_t time = frame_time(*search.frame);
    if (time != AV_NOPTS_VALUE && time > search.target) {
      return search.shown ? std::move(search.shown) : std::move(search.frame);
    }
    if (!search.shown) search.shown = make_frame();
    av_frame_unref(search.shown.get());
    av_frame_move_ref(search.shown.get(), search.frame.get());
    if (time == search.target) return std::move(search.shown);
    // At a constant rate the next frame starts one step later: when that is
    // past the target, this frame is the one shown, and the frames the
    // decoder would still have to finish to prove it need no decoding.
    if (time != AV_NOPTS_VALUE && search.step > 0 && search.shown->pkt_duration == search.step &&
        time < search.target && search.target - time < search.step) {
      return std::move(search.shown);
    }
  }
}

}  // namespace vxapi_detail
