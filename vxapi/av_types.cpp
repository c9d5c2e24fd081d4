/*
 * Holds the shared helpers for the FFmpeg wrappers. These turn error codes into text, negative
 * FFmpeg return codes into Library failures carrying FFmpeg's message, and null frame or packet
 * allocations into std::bad_alloc.
 */
#include "av_types.h"

#include <new>

namespace vxapi::detail {

std::string_view to_string(RenderError error) {
  switch (error) {
    case RenderError::BadArgument: return "bad argument";
    case RenderError::RefusedPath: return "only local files are opened";
    case RenderError::Library: return "media library call failed";
    case RenderError::NoStream: return "no usable stream";
    case RenderError::NoDecoder: return "no decoder for the stream";
    case RenderError::RefusedSize: return "picture dimensions refused";
    case RenderError::NotOpen: return "no picture to take";
    case RenderError::NoFrame: return "no frame decoded";
    case RenderError::Conversion: return "pixel conversion failed";
  }
  // Reached only for a value that names no enumerator, such as an integer cast into the enum.
  return "unknown error";
}

Result<int> check_av(int rc, std::string_view what) {
  if (rc >= 0) return rc;
  // The buffer is zeroed so the text is still a terminated string if av_strerror writes nothing.
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(rc, text, sizeof text);
  return fail(RenderError::Library, std::string(what) + ": " + text);
}

FramePtr make_frame() {
  FramePtr frame(av_frame_alloc());
  // av_frame_alloc returns null only when it cannot allocate, so the failure is reported as an
  // allocation failure.
  if (!frame) throw std::bad_alloc();
  return frame;
}

PacketPtr make_packet() {
  PacketPtr packet(av_packet_alloc());
  if (!packet) throw std::bad_alloc();
  return packet;
}

}  // namespace vxapi::detail
