// One opened media file: its container, the stream that gives pictures and
// what is known about it. Owned by the renderer; used on its thread only.
#pragma once

#include "av_types.h"
#include "jpeg_header.h"
#include "still_file.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vxapi::detail {

enum class MediaKind { Audio, Still, Video };

// Largest picture accepted, in pixels and per side; larger ones are refused
// before any picture memory is allocated.
inline constexpr int64_t MAX_PIXELS = 100'000'000;
inline constexpr int MAX_SIDE = 32768;

struct MediaInfo {
  MediaKind kind = MediaKind::Audio;
  int width = 0;         // size a viewer sees before any rotation: the stored
  int height = 0;        // size with its pixels made square (sample aspect ratio)
  int stored_width = 0;  // size of the decoded picture
  int stored_height = 0;
  double fps = 0;
  double duration = 0;  // seconds, 0 when unknown
  int channels = 0;
  std::string codec;
  std::string artist;   // valid UTF-8
  std::string title;    // valid UTF-8
  int rotation = 0;     // clockwise, 0/90/180/270
  bool mirror = false;  // stored mirrored (EXIF); mirror before rotating
  bool has_alpha = false;
  bool hardware_decodable = false;
};

struct Media {
  std::string path;
  FormatPtr format;
  int stream = -1;  // index of the picture stream, -1 for audio
  MediaInfo info;
  PacketPtr still_packet;               // the encoded still picture (kind Still)
  FramePtr still_frame;                 // its decoded picture, when decoded at open
  std::optional<StillFile> still_file;  // a still read by its own library, not FFmpeg
};

// Opens a local file. `audio` asks for metadata only. Refuses paths that name
// anything but a local file, containers outside the supported set, and
// pictures beyond MAX_PIXELS/MAX_SIDE.
Result<Media> open_media(const std::string& path, bool audio);

// Opens the container of `media` again from its path, positioned at the
// start, for a decoder that cannot seek back. The picture stream keeps its
// index; fails when the file no longer holds it.
Result<void> reopen_container(Media& media);

// True when `size` may be decoded: both sides positive and within limits.
bool acceptable_size(int64_t width, int64_t height);

// The refusal of a picture of width x height, as `what` states it, whose
// text names the limit it breaks.
Failure size_refused(std::string_view what, int64_t width, int64_t height);

// Decodes the still picture of `media` (kind Still) at 1/2^lowres of its
// size where the codec can.
Result<FramePtr> decode_still(const Media& media, int lowres);

// How a decoder spreads its work: FFmpeg's thread count and the kinds of
// threading it may use.
struct DecoderThreads {
  int count = 1;
  int kinds = FF_THREAD_FRAME | FF_THREAD_SLICE;
};

// Opens a decoder for `stream` with the given threads and lowres level; its
// large pictures are mapped one by one (get_picture_buffer).
Result<CodecContextPtr> open_decoder(const AVStream& stream, DecoderThreads threads, int lowres);

}  // namespace vxapi::detail
