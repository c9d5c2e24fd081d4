#include "video_decoder.h"

#include "picture_memory.h"

extern "C" {
#include <libavutil/imgutils.h>
}

#include <algorithm>
#include <cmath>
#include <string>
#include <cstring>
#include <thread>

namespace vxapi::detail {
namespace {

constexpr int MAX_READS = 20000;        // packets read for one frame
constexpr int MAX_FAILED_PACKETS = 64;  // packets the decoder refused in a row
// Packets of the picture stream the decoder took in a row without giving a
// picture. A seek lands on a keyframe, or at worst a group of pictures before
// the decoder shows anything; packets it takes and never answers (samples a
// byte long) end the search.
constexpr int MAX_PACKETS_WITHOUT_PICTURE = 2000;
constexpr int MAX_SEEKS = 8;             // seeks, each further back, for one frame
constexpr double FIRST_STEP_BACK = 1.0;  // seconds; doubled at each further seek

// The longest run of discarded entries in the index of any stream: a seek
// searches every stream's index.
int longest_discarded_run(const AVFormatContext& format) {
  int longest = 0;
  for (unsigned i = 0; i < format.nb_streams; ++i) {
    AVStream* stream = format.streams[i];
    const int entries = avformat_index_get_entries_count(stream);
    int run = 0;
    for (int at = 0; at < entries; ++at) {
      const AVIndexEntry* entry = avformat_index_get_entry(stream, at);
      run = entry && (entry->flags & AVINDEX_DISCARD_FRAME) ? run + 1 : 0;
      longest = std::max(longest, run);
    }
  }
  return longest;
}

// The name libavformat gives the demuxer of MP4, QuickTime and their kin.
constexpr const char* MP4_DEMUXER = "mov,mp4,m4a,3gp,3g2,mj2";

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

// How many frames at most come before a frame in decoding order and after it
// on screen, where the stream itself says so for certain; -1 where only the
// frames out of the decoder can tell. VP8, VP9 and AV1 show their frames in
// the order they are coded (hidden frames travel inside the packet of a shown
// one). An MP4 states every sample's presentation time, from which the
// demuxer counts H.264's reordering, and HEVC's sequence header must state
// its own; the decoder has taken the larger of the two.
int reorder_depth(const AVFormatContext& format, const AVCodecContext& decoder) {
  switch (decoder.codec_id) {
    case AV_CODEC_ID_VP8:
    case AV_CODEC_ID_VP9:
    case AV_CODEC_ID_AV1: return 0;
    case AV_CODEC_ID_H264:
    case AV_CODEC_ID_HEVC: return std::strcmp(format.iformat->name, MP4_DEMUXER) == 0 ? decoder.has_b_frames : -1;
    default: return -1;
  }
}

// Bytes of samples of one picture of the stream, with the depth and chroma
// its parameters state, else those an HEVC configuration record states
// (which is all Matroska and MP4 give before decoding), else 8-bit 4:2:0.
int64_t stated_picture_bytes(const AVCodecParameters& params) {
  const int64_t pixels = int64_t{std::max(0, params.width)} * std::max(0, params.height);
  if (params.format >= 0) {
    const int bytes =
        av_image_get_buffer_size(static_cast<AVPixelFormat>(params.format), params.width, params.height, 1);
    if (bytes > 0) return bytes;
  }
  int depth = params.bits_per_raw_sample;
  int chroma = 1;  // 0 grey, 1 4:2:0, 2 4:2:2, 3 4:4:4, as the record counts them
  // The record's 23-byte head: its version 1 in byte 0, chroma format and
  // luma depth (less 8) in the low bits of bytes 16 and 17.
  constexpr int HEVC_RECORD_HEAD = 23;
  if (params.codec_id == AV_CODEC_ID_HEVC && params.extradata && params.extradata_size >= HEVC_RECORD_HEAD &&
      params.extradata[0] == 1) {
    chroma = params.extradata[16] & 3;
    depth = 8 + (params.extradata[17] & 7);
  }
  constexpr int64_t HALF_SAMPLES_PER_PIXEL[] = {2, 3, 4, 6};
  return pixels * HALF_SAMPLES_PER_PIXEL[chroma] / 2 * (depth > 8 ? 2 : 1);
}

}  // namespace

DecoderThreads decoder_threads(const AVCodecParameters& params, int requested) {
  if (requested > 0) return {requested};
  const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  // A frame thread holds its own picture in flight: about 4 bytes per pixel
  // for 8-bit 4:2:0 with its motion data. Up to 1080p that is a few MB each;
  // a 4K picture takes about 18 MB per thread, so two keep the process
  // within its memory goal while still decoding in parallel. A 4K picture at
  // 10 bits takes 31 MB, and with the five or six a 4K stream may keep for
  // reference it is over that goal already: one picture at a time, its rows
  // split between threads where the stream allows it (HEVC's wavefronts,
  // slices), each of which costs well under 1 MB. Four of them decode a
  // wavefront 4K picture faster than two frame threads did.
  constexpr int64_t FULL_HD = int64_t{1920} * 1088;
  if (int64_t{params.width} * params.height <= FULL_HD) return {std::min(cores, 16)};
  if (static_cast<uint64_t>(stated_picture_bytes(params)) > LARGE_PICTURE_BYTES) {
    return {std::min(cores, 4), FF_THREAD_SLICE};
  }
  return {std::min(cores, 2)};
}

Result<VideoDecoder> VideoDecoder::open(Media& media, int threads) {
  const AVStream& stream = *media.format->streams[media.stream];
  auto decoder = open_decoder(stream, decoder_threads(*stream.codecpar, threads), 0);
  if (!decoder) return std::unexpected(decoder.error());
  VideoDecoder video(media, std::move(*decoder), constant_frame_step(stream));
  video.discarded_run_ = longest_discarded_run(*media.format);
  video.first_ = video.find_first_frame_time();
  return video;
}

int64_t VideoDecoder::find_first_frame_time() {
  AVFormatContext& format = *media_->format;
  const AVStream& stream = *format.streams[media_->stream];
  const int64_t declared = stream.start_time != AV_NOPTS_VALUE ? stream.start_time : 0;
  PacketPtr packet = make_packet();
  // Whether packets carry presentation times of their own shows only
  // without the times the demuxer would make up from decoding times; every
  // search seeks first, so reading here without them changes nothing else.
  const int flags = format.flags;
  format.flags &= ~AVFMT_FLAG_GENPTS;
  struct FlagsBack {
    AVFormatContext& format;
    int flags;
    ~FlagsBack() { format.flags = flags; }
  } flags_back{format, flags};
  // Frames leave the decoder in presentation order, but packets arrive in
  // decoding order: the first shown is the earliest among the first few.
  constexpr int REORDER_WINDOW = 16;
  int64_t earliest = AV_NOPTS_VALUE;
  int seen = 0;
  FramePtr frame = make_frame();
  for (int read = 0; read < MAX_READS && seen < REORDER_WINDOW; ++read) {
    if (av_read_frame(&format, packet.get()) < 0) break;
    const bool ours = packet->stream_index == media_->stream && !(packet->flags & AV_PKT_FLAG_DISCARD);
    if (ours && seen++ == 0 && packet->pts == AV_NOPTS_VALUE) packets_timed_ = false;
    if (ours && !packets_timed_) {
      // Only decoding times, as in AVI: the decoder's own estimate of when
      // the first frame shows is what players go by.
      send(*packet);
      if (avcodec_receive_frame(decoder_.get(), frame.get()) == 0) break;
    } else if (ours && stream.start_time != AV_NOPTS_VALUE) {
      // A start the container declares is already corrected for frames an
      // edit list hides.
      av_packet_unref(packet.get());
      return declared;
    } else if (ours && packet->pts != AV_NOPTS_VALUE && (earliest == AV_NOPTS_VALUE || packet->pts < earliest)) {
      earliest = packet->pts;
    }
    av_packet_unref(packet.get());
  }
  av_packet_unref(packet.get());
  if (packets_timed_) return earliest != AV_NOPTS_VALUE ? earliest : declared;
  if (frame->format < 0) {
    avcodec_send_packet(decoder_.get(), nullptr);
    avcodec_receive_frame(decoder_.get(), frame.get());
  }
  const int64_t shown = frame->format >= 0 ? shown_time(*frame) : AV_NOPTS_VALUE;
  avcodec_flush_buffers(decoder_.get());
  chunks_.clear();
  return shown != AV_NOPTS_VALUE ? shown : declared;
}

int64_t VideoDecoder::shown_time(const AVFrame& frame) const {
  if (!packets_timed_ && decoder_->codec_id == AV_CODEC_ID_MPEG4 && decoder_->has_b_frames > 0) {
    if (const int64_t slot = chunks_.slot_of(frame); slot != AV_NOPTS_VALUE) return slot;
  }
  return frame_time(frame);
}

int VideoDecoder::send(const AVPacket& packet) {
  const int sent = avcodec_send_packet(decoder_.get(), &packet);
  if (sent >= 0) chunks_.sent(packet.dts);
  return sent;
}

bool VideoDecoder::spend_packet() {
  if (packets_left_ <= 0) return false;
  if (std::chrono::steady_clock::now() > deadline_) {
    out_of_time_ = true;
    packets_left_ = 0;  // no further seek either
    return false;
  }
  --packets_left_;
  return true;
}

Failure VideoDecoder::budget_spent() const {
  if (out_of_time_) {
    return {RenderError::NoFrame, "no frame within " + std::to_string(allowed_time_.count()) +
                                      " s, the time allowed per thumbnail, of " + media_->path};
  }
  return {RenderError::NoFrame, "no frame within " + std::to_string(MAX_PACKETS_PER_THUMBNAIL) +
                                    " packets, the limit per thumbnail, of " + media_->path};
}

Result<void> VideoDecoder::rewind() {
  AVFormatContext& format = *media_->format;
  // Streams with timestamp discontinuities are read from any byte, their
  // first one too; other containers may not resume from byte 0 (Matroska
  // reads its header there as the end of the file).
  if (format.iformat->flags & AVFMT_TS_DISCONT) {
    if (auto rc = check_av(avformat_seek_file(&format, -1, INT64_MIN, 0, 0, AVSEEK_FLAG_BYTE), "seeking"); !rc) {
      return std::unexpected(rc.error());
    }
    return {};
  }
  return reopen_container(*media_);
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
  double seek = searches_index() ? from : 0;
  double back = FIRST_STEP_BACK;
  FramePtr late;
  Failure failure{RenderError::NoFrame, "no frame decoded"};
  for (int tries = 0; tries < MAX_SEEKS && packets_left_ > 0; ++tries) {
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
  if (packets_left_ <= 0) failure = budget_spent();
  return std::unexpected(failure);
}

VideoDecoder::Attempt VideoDecoder::frame_from_keyframe_before(double seek_seconds, double seconds) {
  const AVStream* stream = media_->format->streams[media_->stream];
  const int64_t start = first_;
  // A frame's own time, written in decimal seconds, comes back a hair under
  // it (0.5005 s is 11.99999 ticks of 1001/24000): within a microsecond
  // before a frame counts as the frame.
  constexpr double TIME_TOLERANCE = 1e-6;
  const auto timestamp = [&](double at) {
    const double offset = std::isfinite(at) ? (std::max(0.0, at) + TIME_TOLERANCE) / av_q2d(stream->time_base) : 0;
    return start + static_cast<int64_t>(std::min(offset, 9.0e18));
  };
  const int64_t target = timestamp(seconds);
  Attempt attempt;

  // MPEG transport and program streams seek by their clock references,
  // which run ahead of the pictures, so a seek to the first picture's time
  // can land past it: their start is their first byte. Containers that
  // cannot seek there, or whose index is not searched, start over from the
  // beginning.
  bool from_start = !(seek_seconds > 0) && ((media_->format->iformat->flags & AVFMT_TS_DISCONT) || !searches_index());
  if (!from_start &&
      av_seek_frame(media_->format.get(), media_->stream, timestamp(seek_seconds), AVSEEK_FLAG_BACKWARD) < 0) {
    from_start = true;
  }
  if (from_start) {
    // A search from the first packet reads the same packets each time.
    if (barren_start_) {
      attempt.failure = *barren_start_;
      return attempt;
    }
    if (auto rewound = rewind(); !rewound) {
      attempt.failure = rewound.error();
      return attempt;
    }
    stream = media_->format->streams[media_->stream];
  }
  AVFormatContext& format = *media_->format;
  avcodec_flush_buffers(decoder_.get());
  chunks_.clear();

  FrameSearch search{target, frame_step_, nullptr, make_frame(), nullptr};
  PacketPtr packet = make_packet();
  // The latest presentation time not after the target among the packets
  // read: a frame shown before it has certainly left the screen by then.
  int64_t latest_before = AV_NOPTS_VALUE;
  // Packets read whose time is after the target. Once there are more than
  // the stream can reorder, no packet still to come is shown by then: the
  // decoder is drained rather than fed frames that would only fill its
  // threads (at 8 frame threads, as many frames as there are threads).
  int after_target = 0;
  int failed_packets = 0;
  int without_picture = 0;
  bool draining = false;
  bool answered = false;
  for (int read = 0; read < MAX_READS && !answered; ++read) {
    if (draining) {
      answered = take_frames(search);
      if (!answered) break;  // the decoder has given all it had
      continue;
    }
    if (!spend_packet()) {
      attempt.failure = budget_spent();
      break;
    }
    const int rc = av_read_frame(&format, packet.get());
    // Packet times cannot end the search: some demuxers give B-frames a
    // decoding time equal to their presentation time, which is later than
    // the frames decoded after them. Only frames out of the decoder tell.
    if (rc < 0) {
      // End of file or a damaged tail: what the decoder holds still counts.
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
    // Times the demuxer made up from decoding times prove nothing either:
    // with B-frames packed behind a P-frame they belong to other frames.
    const int64_t pts = packet->pts;
    const bool never_shown = packets_timed_ && pts != AV_NOPTS_VALUE &&
                             (pts > target || (latest_before != AV_NOPTS_VALUE && pts < latest_before));
    if (pts != AV_NOPTS_VALUE && pts <= target && (latest_before == AV_NOPTS_VALUE || pts > latest_before)) {
      latest_before = pts;
    }
    if (packets_timed_ && pts != AV_NOPTS_VALUE && pts > target) {
      const int depth = reorder_depth(format, *decoder_);
      if (depth >= 0 && ++after_target > depth) {
        av_packet_unref(packet.get());
        draining = true;
        avcodec_send_packet(decoder_.get(), nullptr);
        answered = take_frames(search);
        continue;
      }
    }
    decoder_->skip_frame = never_shown ? AVDISCARD_NONREF : AVDISCARD_DEFAULT;
    const int frames_before = search.frames_out;
    int sent = send(*packet);
    // A full decoder takes the packet once its finished frames are out:
    // after draining them, the same packet is offered once more.
    if (sent == AVERROR(EAGAIN)) {
      answered = take_frames(search);
      if (answered) {
        av_packet_unref(packet.get());
        break;
      }
      sent = send(*packet);
    }
    av_packet_unref(packet.get());
    if (sent < 0) {
      if (++failed_packets > MAX_FAILED_PACKETS) break;
      continue;
    }
    failed_packets = 0;
    answered = take_frames(search);
    without_picture = search.frames_out > frames_before ? 0 : without_picture + 1;
    if (!answered && without_picture >= MAX_PACKETS_WITHOUT_PICTURE) {
      attempt.failure = {RenderError::NoFrame, "no picture from " + std::to_string(MAX_PACKETS_WITHOUT_PICTURE) +
                                                   " packets in a row, the limit per seek, of " + media_->path};
      // Kept where every search starts at the first packet: the next one
      // would read the same packets to the same end.
      if (!searches_index()) barren_start_ = attempt.failure;
      break;
    }
  }
  decoder_->skip_frame = AVDISCARD_DEFAULT;

  if (search.shown) {
    attempt.outcome = Outcome::Found;
    attempt.frame = std::move(search.shown);
  } else if (search.late) {
    attempt.outcome = Outcome::Late;
    attempt.late_by = static_cast<double>(shown_time(*search.late) - target) * av_q2d(stream->time_base);
    attempt.frame = std::move(search.late);
  }
  return attempt;
}

bool VideoDecoder::take_frames(FrameSearch& search) {
  while (true) {
    const int received = avcodec_receive_frame(decoder_.get(), search.frame.get());
    if (received < 0) return false;  // wants more input, has ended, or broke
    ++search.frames_out;
    const int64_t time = shown_time(*search.frame);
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

}  // namespace vxapi::detail
