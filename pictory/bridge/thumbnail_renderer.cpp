/*
 * Wraps the library renderer. The constructor builds it in raw memory, and MediaFileOpen
 * translates the effects going in and the media record coming out. MediaFileSnapshot fits the
 * requested size before allocating a four-byte-per-pixel buffer for the library to render into,
 * and MediaFileClose releases the media. Failures go through fail, which logs via vxMessage and
 * throws, except a bad media record, which is thrown after the media is closed.
 */
#include "thumbnail_renderer.h"

#include "vxapi/vxapi.h"

#include <limits>
#include <new>
#include <stdexcept>

#include "fit.h"
#include "library_records.h"

namespace pictory::bridge {

ThumbnailRenderer::ThumbnailRenderer(std::string_view resource_path) {
  // `options.resource_path` points into this string, so the string must live until the constructor
  // returns.
  const std::string path(resource_path);
  // The library's deleting destructor releases these bytes with ::operator delete.
  void* memory = ::operator new(sizeof(vxThumbnailRenderer));
  vxRenderCreateOptions options;
  options.resource_path = path.c_str();
  options.render_backend = 2;
  options.hardware_decoding = false;
  options.thumbnail_mode = true;
  options.user_context = 0;
  // If the constructor throws, no object exists, so only the raw memory is freed before
  // rethrowing.
  try {
    renderer_ = new (memory) vxThumbnailRenderer(options);
  } catch (...) {
    ::operator delete(memory);
    throw;
  }
}

ThumbnailRenderer::~ThumbnailRenderer() { delete renderer_; }

void ThumbnailRenderer::fail(const std::string& text) {
  vxMessage(vxMessageError, text);
  throw std::runtime_error(text);
}

MediaData ThumbnailRenderer::MediaFileOpen(std::string_view path, const std::vector<EffectData>& effects, bool audio) {
  vxMediaData media = preset_media_data();
  const std::string library_path(path);
  const std::vector<vxEffect> library_effects = to_library_effects(effects);
  // The count is logged before the null check, so it appears even when the open then fails.
  vxMessage(vxMessageInfo, "effect_list size: %i", static_cast<int>(library_effects.size()));
  if (renderer_ == nullptr) fail("renderer is nullptr");

  const int code = renderer_->MediaFileOpen(library_path, &media, library_effects, audio ? 1 : 0);
  if (code != 0) fail("Failed to open media file: " + library_path + ", Error: " + std::to_string(code));

  auto converted = from_library_media(std::move(media));
  if (!converted) {
    // The library holds the media open; the caller treats this open as failed
    // and will not close it, so close it here rather than leak it.
    renderer_->MediaFileClose(false);
    throw std::runtime_error(converted.error());
  }
  return std::move(*converted);
}

Snapshot ThumbnailRenderer::MediaFileSnapshot(const SnapshotParams& params) const {
  if (renderer_ == nullptr) fail("renderer is nullptr");
  // The same rotation drives both the fit and the render, so a quarter turn swaps the native sides
  // for both.
  const std::int32_t rotation = params.use_default_native_rotation ? params.native_rotation : params.rotation;
  vxINSETSf insets;
  insets.top = params.insets.top;
  insets.bottom = params.insets.bottom;
  insets.left = params.insets.left;
  insets.right = params.insets.right;

  const auto fitted = fit_snapshot_size(params.native_width, params.native_height, rotation, params.insets,
                                        params.width, params.height);
  if (!fitted) fail(fitted.error());
  const auto flip = static_cast<vxFlipMode>(library_flip_mode(params.flip));
  const auto alpha = static_cast<vxAlphaType>(library_alpha_type(params.alpha));
  // PNG is refused only after the fit, so a bad fit is reported first.
  if (params.png) fail("vxThumbnailRenderer does not support generating snapshot in PNG format");

  // Sizes whose buffer reaches 2^31 bytes are outside what the library takes.
  const auto bytes = static_cast<std::uint64_t>(fitted->width) * static_cast<std::uint64_t>(fitted->height) * 4;
  // For example, 480 × 270 × 4 = 518400 bytes passes. The product is taken in 64 bits, so it
  // cannot overflow before the comparison.
  if (bytes > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()))
    fail("Snapshot buffer of " + std::to_string(bytes) + " bytes is too large");
  std::vector<std::uint8_t> pixels(bytes);

  const int code = renderer_->MediaFileSnapshot(params.time, pixels.data(), fitted->width, fitted->height, &insets,
                                                flip, rotation, alpha);
  if (code != 0) fail("Failed to generate snapshot");
  return Snapshot{static_cast<std::uint32_t>(fitted->width), static_cast<std::uint32_t>(fitted->height),
                  std::move(pixels)};
}

void ThumbnailRenderer::MediaFileClose() {
  if (renderer_ == nullptr) fail("renderer is nullptr");
  renderer_->MediaFileClose(false);
}

}  // namespace pictory::bridge
