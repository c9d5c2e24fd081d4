// HEIF (HEVC) and AVIF (AV1) stills through libheif. Decoded without its
// turns, so that the picture is in stored orientation like every other still
// and the rotation the file asks for is reported and applied by the renderer;
// its crop comes first and is taken here.
#include "colour_profile.h"
#include "heif_limits.h"
#include "heif_orientation.h"
#include "still_decoders.h"

#include <libheif/heif.h>

#include <cstring>
#include <memory>
#include <vector>

namespace vxapi::detail {
namespace {

struct ContextFreer {
  void operator()(heif_context* context) const { heif_context_free(context); }
};
struct HandleFreer {
  void operator()(heif_image_handle* handle) const { heif_image_handle_release(handle); }
};
struct ImageFreer {
  void operator()(heif_image* image) const { heif_image_release(image); }
};
struct OptionsFreer {
  void operator()(heif_decoding_options* options) const { heif_decoding_options_free(options); }
};
struct NclxFreer {
  void operator()(heif_color_profile_nclx* nclx) const { heif_nclx_color_profile_free(nclx); }
};
using ContextPtr = std::unique_ptr<heif_context, ContextFreer>;
using HandlePtr = std::unique_ptr<heif_image_handle, HandleFreer>;

struct Opened {
  ContextPtr context;  // the handle refers into it: released after it
  HandlePtr primary;
};

Result<Opened> open_primary(const StillFile& still) {
  const auto items = check_heif_items(still.bytes);
  if (!items) return std::unexpected(items.error());
  Opened opened;
  opened.context.reset(heif_context_alloc());
  if (!opened.context) throw std::bad_alloc();
  heif_context_set_maximum_image_size_limit(opened.context.get(), MAX_SIDE);
  if (items->repeated_tiles) heif_context_set_max_decoding_threads(opened.context.get(), 0);
  // The file's bytes outlive the context: both belong to the caller's call.
  heif_error error =
      heif_context_read_from_memory_without_copy(opened.context.get(), still.bytes.data(), still.bytes.size(), nullptr);
  if (error.code != heif_error_Ok) return fail(RenderError::Library, std::string("HEIF: ") + error.message);
  heif_image_handle* primary = nullptr;
  error = heif_context_get_primary_image_handle(opened.context.get(), &primary);
  if (error.code != heif_error_Ok) return fail(RenderError::Library, std::string("HEIF: ") + error.message);
  opened.primary.reset(primary);
  return opened;
}

bool is_avif(const StillFile& still) {
  return still.bytes.size() >= 12 && std::memcmp(still.bytes.data() + 8, "avif", 4) == 0;
}

// The file's colour profile, handed on as every still decoder hands it: an
// ICC profile as side data, "nclx" primaries and transfer in the frame's
// fields (their numbers are the ones FFmpeg's enumerations keep).
void attach_colour(const heif_image_handle& primary, AVFrame& frame) {
  if (const size_t size = heif_image_handle_get_raw_color_profile_size(&primary); size > 0) {
    std::vector<uint8_t> icc(size);
    if (heif_image_handle_get_raw_color_profile(&primary, icc.data()).code == heif_error_Ok) {
      attach_icc_profile(frame, icc);
    }
    return;
  }
  heif_color_profile_nclx* raw_nclx = nullptr;
  const heif_error error = heif_image_handle_get_nclx_color_profile(&primary, &raw_nclx);
  // libheif hands over the profile it allocated even when it refuses the
  // values in it (primaries it does not know), so it is owned before the
  // error is looked at.
  const std::unique_ptr<heif_color_profile_nclx, NclxFreer> nclx(raw_nclx);
  if (error.code != heif_error_Ok || !nclx) return;
  frame.color_primaries = static_cast<AVColorPrimaries>(nclx->color_primaries);
  frame.color_trc = static_cast<AVColorTransferCharacteristic>(nclx->transfer_characteristics);
  frame.colorspace = static_cast<AVColorSpace>(nclx->matrix_coefficients);
}

}  // namespace

Result<void> describe_heif(const StillFile& still, MediaInfo& info) {
  auto opened = open_primary(still);
  if (!opened) return std::unexpected(opened.error());
  info.codec = is_avif(still) ? "av1" : "hevc";
  // The stored size, before the file's turns, as for a JPEG with EXIF.
  info.stored_width = heif_image_handle_get_ispe_width(opened->primary.get());
  info.stored_height = heif_image_handle_get_ispe_height(opened->primary.get());
  info.has_alpha = heif_image_handle_has_alpha_channel(opened->primary.get()) != 0;
  const HeifView view = heif_view(still.bytes, info.stored_width, info.stored_height);
  info.rotation = view.orientation.rotation;
  info.mirror = view.orientation.mirror;
  // A cropped picture is stored at its crop's size, as the decoder hands it.
  if (view.crop) {
    info.stored_width = view.crop->width;
    info.stored_height = view.crop->height;
  }
  return {};
}

Result<FramePtr> decode_heif(const StillFile& still) {
  auto opened = open_primary(still);
  if (!opened) return std::unexpected(opened.error());
  heif_image_handle* primary = opened->primary.get();
  const int stated_width = heif_image_handle_get_ispe_width(primary);
  const int stated_height = heif_image_handle_get_ispe_height(primary);
  if (!acceptable_size(stated_width, stated_height)) {
    return std::unexpected(size_refused("HEIF picture", stated_width, stated_height));
  }
  const bool alpha = heif_image_handle_has_alpha_channel(primary) != 0;
  const std::unique_ptr<heif_decoding_options, OptionsFreer> options(heif_decoding_options_alloc());
  if (!options) throw std::bad_alloc();
  options->ignore_transformations = 1;
  heif_image* raw_image = nullptr;
  const heif_error error =
      heif_decode_image(primary, &raw_image, heif_colorspace_RGB,
                        alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB, options.get());
  const std::unique_ptr<heif_image, ImageFreer> image(raw_image);
  if (error.code != heif_error_Ok) return fail(RenderError::Library, std::string("HEIF: ") + error.message);
  const int width = heif_image_get_width(image.get(), heif_channel_interleaved);
  const int height = heif_image_get_height(image.get(), heif_channel_interleaved);
  int stride = 0;
  const uint8_t* pixels = heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
  if (!pixels) return fail(RenderError::Conversion, "HEIF picture without interleaved pixels");
  // Only the part the file's crop keeps is taken: the rest is never shown.
  const HeifView view = heif_view(still.bytes, width, height);
  const StoredCrop crop = view.crop.value_or(StoredCrop{0, 0, width, height});
  if (crop.left < 0 || crop.top < 0 || crop.width > width - crop.left || crop.height > height - crop.top) {
    return fail(RenderError::Conversion, "HEIF crop outside the picture");
  }
  auto frame = allocate_frame(crop.width, crop.height, alpha ? AV_PIX_FMT_RGBA : AV_PIX_FMT_RGB24);
  if (!frame) return frame;
  const size_t pixel_bytes = alpha ? 4 : 3;
  const size_t row_bytes = static_cast<size_t>(crop.width) * pixel_bytes;
  const uint8_t* first = pixels + static_cast<size_t>(stride) * static_cast<size_t>(crop.top) +
                         pixel_bytes * static_cast<size_t>(crop.left);
  for (int y = 0; y < crop.height; ++y) {
    std::memcpy((*frame)->data[0] + static_cast<size_t>((*frame)->linesize[0]) * static_cast<size_t>(y),
                first + static_cast<size_t>(stride) * static_cast<size_t>(y), row_bytes);
  }
  attach_colour(*primary, **frame);
  return frame;
}

}  // namespace vxapi::detail
