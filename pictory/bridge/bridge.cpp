/*
 * Wraps the renderer's member calls so that exceptions of the standard family come back as values
 * holding their what() text.
 */
#include "bridge.h"

#include <exception>

#include "diag/debug_text.h"

namespace pictory::bridge {

std::string debug_string(const BridgeFailure& failure) {
  return "Exception { what: " + diag::debug_quoted(failure.what) + " }";
}

// Anything the constructor throws escapes a noexcept function, so std::terminate is called.
std::unique_ptr<ThumbnailRenderer> new_thumbnail_renderer(std::string_view resource_path) noexcept {
  return std::make_unique<ThumbnailRenderer>(resource_path);
}

std::expected<MediaData, BridgeFailure> media_file_open(ThumbnailRenderer& renderer, std::string_view path,
                                                        const std::vector<EffectData>& effects, bool audio) noexcept {
  try {
    // Only std::exception and its subclasses are caught. The text is copied into the failure
    // before the exception object goes away.
    return renderer.MediaFileOpen(path, effects, audio);
  } catch (const std::exception& e) {
    return std::unexpected(BridgeFailure{e.what()});
  }
}

std::expected<Snapshot, BridgeFailure> media_file_snapshot(const ThumbnailRenderer& renderer,
                                                           const SnapshotParams& params) noexcept {
  try {
    return renderer.MediaFileSnapshot(params);
  } catch (const std::exception& e) {
    return std::unexpected(BridgeFailure{e.what()});
  }
}

void media_file_close(ThumbnailRenderer& renderer) noexcept { renderer.MediaFileClose(); }

}  // namespace pictory::bridge
