// Ownership of FFmpeg handles and the error values of the library.
// Used by every source of vxapi on the renderer's single thread.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace vxapi::detail {

// Return codes of the public calls (0 is success).
enum class RenderError : int {
  BadArgument = 1,
  RefusedPath = 2,
  Library = 3,  // an FFmpeg call failed: unreadable or undecodable input
  NoStream = 4,
  NoDecoder = 5,
  RefusedSize = 6,
  NotOpen = 7,
  NoFrame = 8,
  Conversion = 9,
};

std::string_view to_string(RenderError error);

struct Failure {
  RenderError error;
  std::string detail;
};

template <typename T>
using Result = std::expected<T, Failure>;

inline std::unexpected<Failure> fail(RenderError error, std::string detail) {
  return std::unexpected(Failure{error, std::move(detail)});
}

// Turns an FFmpeg return code into a value: rc itself when it is not negative,
// else a Library failure naming `what` and FFmpeg's text for rc.
Result<int> check_av(int rc, std::string_view what);

struct FormatCloser {
  void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};
struct CodecContextFreer {
  void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct FrameFreer {
  void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct PacketFreer {
  void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct SwsFreer {
  void operator()(SwsContext* context) const { sws_freeContext(context); }
};
struct DictionaryFreer {
  void operator()(AVDictionary* dictionary) const { av_dict_free(&dictionary); }
};

using FormatPtr = std::unique_ptr<AVFormatContext, FormatCloser>;
using CodecContextPtr = std::unique_ptr<AVCodecContext, CodecContextFreer>;
using FramePtr = std::unique_ptr<AVFrame, FrameFreer>;
using PacketPtr = std::unique_ptr<AVPacket, PacketFreer>;
using SwsPtr = std::unique_ptr<SwsContext, SwsFreer>;

// Allocation that throws std::bad_alloc rather than returning null.
FramePtr make_frame();
PacketPtr make_packet();

}  // namespace vxapi::detail
