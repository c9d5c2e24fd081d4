#include "video_decoder.h"

#include <algorithm>
#include <cmath>
#include <thread>

namespace vxapi_detail {
namespace {

constexpr int kMaxReads = 20000;        // packets read for one frame
constexpr int kMaxFailedPackets = 64;   // packets the decoder refused in a row
constexpr int kMaxSeeks = 8;            // seeks, each further back, for one frame
constexpr double kFirstStepBack = 1.0;  // seconds; doubled at each further seek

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
  if (requested > 0) return requested;
  const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  // A frame thread holds its own pictures in flight and references: about
  // 4 bytes per pixel for 8-bit 4:2:0. Up to 1080p that is a few MB each; a
  // 4K picture takes about 33 MB per thread, so two keep the process within
  // its memory goal while still decoding in parallel.
  constexpr int64_t kFullHd = 1920 * 1088;
  const int64_t pixels = int64_t{width} * height;
  if (pixels <= kFullHd) return std::min(cores, 16);
  return std::min(cores, 2);
}

Result<VideoDecoder> VideoDecoder::open(Media& media, int threads) {
  const AVStream& stream = *media.format->streams[media.stream];
  auto decoder = open_decoder(stream, decoder_threads(media.info.stored_width, media.info.stored_height, threads), 0);
  if (!decoder) return std::unexpected(decoder.error());
  return VideoDecoder(media, std::move(*decoder), constant_frame_step(stream));
}

Result<FramePtr> VideoDecoder::frame_at(double seconds) {
  // A damaged or cut file may lack the keyframe before the time, and a seek
  // by byte position may land after it; decoding from further back finds the
  // frame. The steps back grow so that a long group of pictures is reached
  // in a few seeks.
  // Past the end the last frame is shown: the search begins at the end,
  // where a seek can land.
  const double duration = media_->info.duration;
  const double from = duration > 0 && seconds > duration ? duration : seconds;
  double seek = from;
  double back = kFirstStepBack;
  FramePtr late;
  Failure failure{RenderError::NoFrame, "no frame decoded"};
  for (int tries = 0; tries < kMaxSeeks; ++tries) {
    Attempt attempt = frame_from_keyframe_before(seek, seconds);
    if (attempt.outcome == Outcome::Found) return std::move(attempt.frame);
    if (attempt.outcome == Outcome::Late) {
      late = std::move(attempt.frame);
      // Nothing earlier exists when the search began at the start.
      if (!(seek > 0)) return late;
      back = std::max(back, attempt.late_by);
    } else {
      failure = std::move(attempt.failure);
    }
    if (!(seek > 0)) break;
    seek = std::max(0.0, from - back);
    back *= 2;
  }
  if (late) return late;
  return std::unexpected(failure);
}

VideoDecoder::Attempt VideoDecoder::frame_from_keyframe_before(double seek_seconds, double seconds) {
  AVFormatContext& format = *media_->format;
  const AVStream& stream = *format.streams[media_->stream];
  const int64_t start = stream.start_time != AV_NOPTS_VALUE ? stream.start_time : 0;
  const auto timestamp = [&](double at) {
    const double offset = std::isfinite(at) ? std::max(0.0, at) / av_q2d(stream.time_base) : 0;
    return start + static_cast<int64_t>(std::min(offset, 9.0e18));
  };
  const int64_t target = timestamp(seconds);
  Attempt attempt;

  // MPEG transport and program streams seek by their clock references,
  // which run ahead of the pictures, so a seek to the first picture's time
  // can land past it: their start is their first byte. Containers that
  // cannot seek by time start over from the first byte too.
  const bool from_start = !(seek_seconds > 0) && (format.iformat->flags & AVFMT_TS_DISCONT);
  if (from_start || av_seek_frame(&format, media_->stream, timestamp(seek_seconds), AVSEEK_FLAG_BACKWARD) < 0) {
    if (auto rc = check_av(avformat_seek_file(&format, -1, INT64_MIN, 0, 0, AVSEEK_FLAG_BYTE), "seeking"); !rc) {
      attempt.failure = rc.error();
      return attempt;
    }
  }
  avcodec_flush_buffers(decoder_.get());

  FrameSearch search{target, frame_step_, nullptr, make_frame(), nullptr};
  PacketPtr packet = make_packet();
  // The latest presentation time not after the target among the packets
  // read: a frame shown before it has certainly left the screen by then.
  int64_t latest_before = AV_NOPTS_VALUE;
  int failed_packets = 0;
  bool draining = false;
  bool answered = false;
  for (int read = 0; read < kMaxReads && !answered; ++read) {
    if (draining) {
      answered = take_frames(search);
      if (!answered) break;  // the decoder has given all it had
      continue;
    }
    const int rc = av_read_frame(&format, packet.get());
    // Decoding times never decrease and a frame is shown no earlier than it
    // is decoded: once a packet decodes after the target, neither it nor any
    // later packet holds the frame, so the decoder is drained instead of fed.
    const bool beyond =
        rc >= 0 && packet->stream_index == media_->stream && packet->dts != AV_NOPTS_VALUE && packet->dts > target;
    if (rc < 0 || beyond) {
      // End of file, a damaged tail or the target passed: what the decoder
      // holds still counts.
      if (rc >= 0) av_packet_unref(packet.get());
      draining = true;
      avcodec_send_packet(decoder_.get(), nullptr);
      answered = take_frames(search);
      continue;
    }
    if (packet->stream_index != media_->stream) {
      av_packet_unref(packet.get());
      continue;
    }
    // Only what the timestamps prove is never shown may be skipped: a frame
    // after the target, or one before a frame already read that is itself
    // not after the target. Declared durations prove nothing at a variable
    // rate. Skipping is left to the decoder, which keeps referenced frames.
    const int64_t pts = packet->pts;
    const bool never_shown =
        pts != AV_NOPTS_VALUE && (pts > target || (latest_before != AV_NOPTS_VALUE && pts < latest_before));
    if (pts != AV_NOPTS_VALUE && pts <= target && (latest_before == AV_NOPTS_VALUE || pts > latest_before)) {
      latest_before = pts;
    }
    decoder_->skip_frame = never_shown ? AVDISCARD_NONREF : AVDISCARD_DEFAULT;
    int sent = avcodec_send_packet(decoder_.get(), packet.get());
    // A full decoder takes the packet once its finished frames are out:
    // after draining them, the same packet is offered once more.
    if (sent == AVERROR(EAGAIN)) {
      if ((answered = take_frames(search))) {
        av_packet_unref(packet.get());
        break;
      }
      sent = avcodec_send_packet(decoder_.get(), packet.get());
    }
    av_packet_unref(packet.get());
    if (sent < 0) {
      if (++failed_packets > kMaxFailedPackets) break;
      continue;
    }
    failed_packets = 0;
    answered = take_frames(search);
  }
  decoder_->skip_frame = AVDISCARD_DEFAULT;

  if (search.shown) {
    attempt.outcome = Outcome::Found;
    attempt.frame = std::move(search.shown);
  } else if (search.late) {
    attempt.outcome = Outcome::Late;
    attempt.late_by = static_cast<double>(frame_time(*search.late) - target) * av_q2d(stream.time_base);
    attempt.frame = std::move(search.late);
  }
  return attempt;
}

bool VideoDecoder::take_frames(FrameSearch& search) {
  while (true) {
    const int received = avcodec_receive_frame(decoder_.get(), search.frame.get());
    if (received < 0) return false;  // wants more input, has ended, or broke
    const int64_t time = frame_time(*search.frame);
    if (time != AV_NOPTS_VALUE && time > search.target) {
      if (!search.shown) search.late = std::move(search.frame);
      search.frame = make_frame();
      return true;
    }
    if (!search.shown) search.shown = make_frame();
    av_frame_unref(search.shown.get());
    av_frame_move_ref(search.shown.get(), search.frame.get());
    if (time == search.target) return true;
    // At a constant rate the next frame starts one step later: when that is
    // past the target, this frame is the one shown, and the frames the
    // decoder would still have to finish to prove it need no decoding.
    if (time != AV_NOPTS_VALUE && search.step > 0 && search.shown->pkt_duration == search.step &&
        time < search.target && search.target - time < search.step) {
      return true;
    }
  }
}

}  // namespace vxapi_detail
