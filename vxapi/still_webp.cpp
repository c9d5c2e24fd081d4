// Animated WebP through libwebp's demuxer and animation decoder, which FFmpeg
// cannot read: the first frame as viewers show it, composed on the canvas
// (transparent where the frame does not reach, as browsers leave it).
#include "colour_profile.h"
#include "jpeg_header.h"
#include "still_decoders.h"
#include "still_exif.h"

#include <webp/demux.h>

#include <cstring>
#include <memory>

namespace vxapi::detail {
namespace {

struct DemuxerFreer {
  void operator()(WebPDemuxer* demuxer) const { WebPDemuxDelete(demuxer); }
};
using DemuxerPtr = std::unique_ptr<WebPDemuxer, DemuxerFreer>;
struct AnimationDecoderFreer {
  void operator()(WebPAnimDecoder* decoder) const { WebPAnimDecoderDelete(decoder); }
};
using AnimationDecoderPtr = std::unique_ptr<WebPAnimDecoder, AnimationDecoderFreer>;

WebPData file_data(const StillFile& still) { return {still.bytes.data(), still.bytes.size()}; }

Result<DemuxerPtr> open_demuxer(const StillFile& still) {
  const WebPData data = file_data(still);
  DemuxerPtr demuxer(WebPDemux(&data));
  if (!demuxer) return fail(RenderError::Library, "not a readable WebP: " + still.path);
  return demuxer;
}

// The file's ICC profile travels with the frame to the colour conversion.
void attach_webp_icc_profile(const WebPDemuxer& demuxer, AVFrame& frame) {
  WebPChunkIterator chunk{};
  if (!WebPDemuxGetChunk(&demuxer, "ICCP", 1, &chunk)) return;
  const std::unique_ptr<WebPChunkIterator, decltype(&WebPDemuxReleaseChunkIterator)> release(
      &chunk, &WebPDemuxReleaseChunkIterator);
  attach_icc_profile(frame, {chunk.chunk.bytes, chunk.chunk.size});
}

}  // namespace

Result<void> describe_webp(const StillFile& still, MediaInfo& info) {
  auto demuxer = open_demuxer(still);
  if (!demuxer) return std::unexpected(demuxer.error());
  info.codec = "webp";
  info.stored_width = static_cast<int>(WebPDemuxGetI(demuxer->get(), WEBP_FF_CANVAS_WIDTH));
  info.stored_height = static_cast<int>(WebPDemuxGetI(demuxer->get(), WEBP_FF_CANVAS_HEIGHT));
  info.has_alpha = (WebPDemuxGetI(demuxer->get(), WEBP_FF_FORMAT_FLAGS) & ALPHA_FLAG) != 0;
  const Orientation orientation = orientation_from_exif(container_exif_orientation(still.bytes));
  info.rotation = orientation.rotation;
  info.mirror = orientation.mirror;
  return {};
}

Result<FramePtr> decode_webp(const StillFile& still) {
  auto demuxer = open_demuxer(still);
  if (!demuxer) return std::unexpected(demuxer.error());
  const uint32_t width = WebPDemuxGetI(demuxer->get(), WEBP_FF_CANVAS_WIDTH);
  const uint32_t height = WebPDemuxGetI(demuxer->get(), WEBP_FF_CANVAS_HEIGHT);
  // The decoder allocates two canvases of this size before its first frame.
  if (!acceptable_size(width, height)) return fail(RenderError::RefusedSize, "picture too large");
  WebPAnimDecoderOptions options;
  if (!WebPAnimDecoderOptionsInit(&options)) return fail(RenderError::Library, "libwebp version mismatch");
  options.color_mode = MODE_RGBA;  // straight alpha, as every frame here carries it
  options.use_threads = 0;
  const WebPData data = file_data(still);
  const AnimationDecoderPtr decoder(WebPAnimDecoderNew(&data, &options));
  if (!decoder) return fail(RenderError::Library, "not a readable WebP: " + still.path);
  uint8_t* canvas = nullptr;
  int timestamp = 0;
  if (!WebPAnimDecoderGetNext(decoder.get(), &canvas, &timestamp) || !canvas) {
    return fail(RenderError::Library, "decoding the first WebP frame: " + still.path);
  }
  auto frame = allocate_frame(static_cast<int>(width), static_cast<int>(height), AV_PIX_FMT_RGBA);
  if (!frame) return frame;
  const size_t row_bytes = size_t{4} * width;
  for (uint32_t y = 0; y < height; ++y) {
    std::memcpy((*frame)->data[0] + static_cast<size_t>((*frame)->linesize[0]) * y, canvas + row_bytes * y, row_bytes);
  }
  attach_webp_icc_profile(*demuxer->get(), **frame);
  return frame;
}

}  // namespace vxapi::detail
