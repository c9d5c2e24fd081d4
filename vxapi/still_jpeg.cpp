// JPEG through libjpeg-turbo: it honours the Adobe transform (RGB stored as
// RGB), CMYK and grey, and scales in the DCT, so a thumbnail of a large photo
// decodes only the coefficients it needs.
#include "colour_profile.h"
#include "jpeg_header.h"
#include "still_decoders.h"

#include <turbojpeg.h>

#include <algorithm>
#include <memory>

namespace vxapi::detail {
namespace {

struct TurboFreer {
  void operator()(void* handle) const { tjDestroy(handle); }
};
using TurboPtr = std::unique_ptr<void, TurboFreer>;

struct JpegFacts {
  int width = 0;
  int height = 0;
  int colorspace = TJCS_YCbCr;
};

Result<JpegFacts> read_facts(void* handle, const StillFile& still) {
  JpegFacts facts;
  int subsampling = 0;
  if (tjDecompressHeader3(handle, still.bytes.data(), static_cast<unsigned long>(still.bytes.size()), &facts.width,
                          &facts.height, &subsampling, &facts.colorspace) != 0) {
    return fail(RenderError::Library, std::string("JPEG header: ") + tjGetErrorStr2(handle));
  }
  return facts;
}

// Adobe's CMYK JPEGs store the inks inverted (255 is no ink): the visible
// colour is then the plain product with black.
void cmyk_to_bgr0(const uint8_t* cmyk, uint8_t* bgr0, int width) {
  for (int x = 0; x < width; ++x, cmyk += 4, bgr0 += 4) {
    const unsigned k = cmyk[3];
    bgr0[0] = static_cast<uint8_t>((cmyk[2] * k + 127) / 255);
    bgr0[1] = static_cast<uint8_t>((cmyk[1] * k + 127) / 255);
    bgr0[2] = static_cast<uint8_t>((cmyk[0] * k + 127) / 255);
    bgr0[3] = 255;
  }
}

}  // namespace

Result<void> describe_jpeg(const StillFile& still, MediaInfo& info) {
  const TurboPtr handle(tjInitDecompress());
  if (!handle) throw std::bad_alloc();
  auto facts = read_facts(handle.get(), still);
  if (!facts) return std::unexpected(facts.error());
  info.codec = "mjpeg";
  info.stored_width = facts->width;
  info.stored_height = facts->height;
  if (const auto header = read_jpeg_header(still.bytes)) {
    const Orientation orientation = orientation_from_exif(header->orientation);
    info.rotation = orientation.rotation;
    info.mirror = orientation.mirror;
  }
  return {};
}

Result<FramePtr> decode_jpeg(const StillFile& still, int reduction) {
  const TurboPtr handle(tjInitDecompress());
  if (!handle) throw std::bad_alloc();
  auto facts = read_facts(handle.get(), still);
  if (!facts) return std::unexpected(facts.error());
  if (!acceptable_size(facts->width, facts->height)) return fail(RenderError::RefusedSize, "picture too large");
  const tjscalingfactor factor{1, 1 << std::clamp(reduction, 0, 3)};
  const int width = TJSCALED(facts->width, factor);
  const int height = TJSCALED(facts->height, factor);

  const bool grey = facts->colorspace == TJCS_GRAY;
  const bool cmyk = facts->colorspace == TJCS_CMYK || facts->colorspace == TJCS_YCCK;
  auto frame = allocate_frame(width, height, grey ? AV_PIX_FMT_GRAY8 : AV_PIX_FMT_BGR0);
  if (!frame) return frame;
  AVFrame& out = **frame;
  // Grey JPEG samples span 0..255, unlike video's luma.
  out.color_range = AVCOL_RANGE_JPEG;
  std::vector<uint8_t> inks;
  uint8_t* target = out.data[0];
  int pitch = out.linesize[0];
  int pixel_format = grey ? TJPF_GRAY : TJPF_BGRX;
  if (cmyk) {
    inks.resize(size_t{4} * static_cast<size_t>(width) * static_cast<size_t>(height));
    target = inks.data();
    pitch = width * 4;
    pixel_format = TJPF_CMYK;
  }
  // A damaged or cut-off file still gives what it holds (a warning, not an
  // error), as viewers show it.
  if (tjDecompress2(handle.get(), still.bytes.data(), static_cast<unsigned long>(still.bytes.size()), target, width,
                    pitch, height, pixel_format, 0) != 0 &&
      tjGetErrorCode(handle.get()) != TJERR_WARNING) {
    return fail(RenderError::Library, std::string("decoding the JPEG: ") + tjGetErrorStr2(handle.get()));
  }
  if (cmyk) {
    for (int y = 0; y < height; ++y) {
      cmyk_to_bgr0(inks.data() + size_t{4} * static_cast<size_t>(width) * static_cast<size_t>(y),
                   out.data[0] + static_cast<size_t>(out.linesize[0]) * static_cast<size_t>(y), width);
    }
  }
  attach_icc_profile(out, read_jpeg_icc_profile(still.bytes));
  return frame;
}

}  // namespace vxapi::detail
