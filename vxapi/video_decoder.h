// Decodes the exact frame at a time from the picture stream of a Media.
// Owned by the renderer next to the Media it reads; one thread only.
#pragma once

#include "chunk_times.h"
#include "media.h"

#include <chrono>
#include <optional>

namespace vxapi::detail {

class VideoDecoder {
 public:
  // Packets read for one thumbnail unless allow says otherwise: as
  // many as the longest group of pictures searched for one frame, so that a
  // file whose index claims millions of tiny samples costs seconds, not hours.
  static constexpr int MAX_PACKETS_PER_THUMBNAIL = 20000;
  // Time for one thumbnail, whatever positions it tries: some indexes make
  // the container's own seek slow (FFmpeg's index search slows to a crawl
  // over millions of entries its edit list discards), so packets alone do
  // not bound it. Below the service's limit for a render, so that such a
  // file is answered with an error rather than killed and tried again.
  static constexpr std::chrono::seconds MAX_TIME_PER_THUMBNAIL{15};
  // Index entries in a row that a container's edit lists discard, beyond
  // which its index is not searched: FFmpeg's index search steps over such a
  // run one entry at a time at each step of its bisection, so that one seek
  // costs about the square of the run (150,000 entries: 15 s in one call,
  // which no budget of packets or time can stop). An edit of a real file
  // discards at most a group of pictures at either end.
  static constexpr int MAX_DISCARDED_RUN = 10000;

  // `media` must outlive the decoder. `threads` 0 picks one per core.
  static Result<VideoDecoder> open(Media& media, int threads);

  // The frame shown at `seconds` after the first frame: seeks to the keyframe
  // before it and decodes forward. When the container cannot seek there, or
  // its index holds a run of entries its edit lists discard too long to
  // search, the file is opened again and decoded from its start. A time past
  // the end gives the last frame. When the first frame decoded after a seek
  // is already later than the time (a container that seeks by byte
  // position, a stream whose first frames after the landing cannot be
  // decoded), it seeks further back. Reads and decode failures are bounded,
  // so a damaged file ends with an error.
  Result<FramePtr> frame_at(double seconds);

  // The longest run of index entries the edit lists discard, in any stream
  // (a seek searches every stream's index), and whether the index is
  // searched for seeks: see frame_at.
  int discarded_run() const { return discarded_run_; }
  bool searches_index() const { return discarded_run_ <= MAX_DISCARDED_RUN; }

  // Sets how many packets the frame_at calls that follow may read between
  // them, and for how long from now they may read (one thumbnail, whatever
  // positions it tries); once either is spent, frame_at answers with what it
  // has, or fails naming the limit.
  void allow(int packets, std::chrono::steady_clock::duration time) {
    packets_left_ = packets;
    allowed_time_ = std::chrono::duration_cast<std::chrono::seconds>(time);
    deadline_ = std::chrono::steady_clock::now() + time;
    out_of_time_ = false;
  }

 private:
  enum class Outcome { Found, Late, Failed };
  struct Attempt {
    Outcome outcome = Outcome::Failed;
    FramePtr frame;      // the frame for Found; the first frame out for Late
    double late_by = 0;  // seconds from the target to that first frame
    Failure failure{RenderError::NoFrame, "no frame decoded"};
  };

  // Seeks to the keyframe before `seek_seconds`, then decodes up to `seconds`.
  Attempt frame_from_keyframe_before(double seek_seconds, double seconds);

  // The search for the frame shown at `target` (stream time base).
  struct FrameSearch {
    int64_t target;
    int64_t step;        // ticks per frame at a constant rate, 0 if unknown
    FramePtr shown;      // latest frame not after the target
    FramePtr frame;      // receives the next frame
    FramePtr late;       // the first frame out, when it is already after the target
    int frames_out = 0;  // frames the decoder has given in this search
  };

  // Takes every finished frame out of the decoder; true once the search has
  // its answer (search.shown, or search.late when the first frame out was
  // after the target), false while it goes on or the decoder ran dry.
  bool take_frames(FrameSearch& search);

  // Takes one packet of the budget; false once the packets or the time
  // allowed are spent.
  bool spend_packet();

  // The failure of a search that used up the packets or the time allowed.
  Failure budget_spent() const;

  // Puts the reading position at the first packet: a seek to byte 0 where
  // the container allows it, else the file opened again.
  Result<void> rewind();

  // The presentation time of the first frame, in stream ticks: what time 0
  // means. Reads from the current position, which must be the start.
  int64_t find_first_frame_time();

  // When `frame` is shown, in stream ticks; AV_NOPTS_VALUE when unknown.
  int64_t shown_time(const AVFrame& frame) const;

  // Sends `packet` to the decoder, noting its chunk for shown_time.
  int send(const AVPacket& packet);

  VideoDecoder(Media& media, CodecContextPtr decoder, int64_t frame_step)
      : media_(&media), decoder_(std::move(decoder)), frame_step_(frame_step) {}

  Media* media_;
  CodecContextPtr decoder_;
  int64_t frame_step_;         // see FrameSearch::step
  int64_t first_ = 0;          // see find_first_frame_time
  bool packets_timed_ = true;  // packets carry presentation times of their own
  ChunkTimes chunks_;          // the chunks sent since the decoder was flushed
  int discarded_run_ = 0;
  // Why a search from the first packet found no picture, when one did and
  // the index is not searched: every search after it reads the same packets.
  std::optional<Failure> barren_start_;
  int packets_left_ = MAX_PACKETS_PER_THUMBNAIL;
  std::chrono::seconds allowed_time_ = MAX_TIME_PER_THUMBNAIL;
  std::chrono::steady_clock::time_point deadline_ = std::chrono::steady_clock::time_point::max();
  bool out_of_time_ = false;
};

// Decoder threads for the pictures of `params`: one per core up to 1080p, two
// above (the frames in flight of a 4K decoder are what bounds the memory),
// and no frame threads for pictures above LARGE_PICTURE_BYTES. `requested`
// above 0 is taken as it is.
DecoderThreads decoder_threads(const AVCodecParameters& params, int requested);

}  // namespace vxapi::detail
