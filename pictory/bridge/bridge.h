#pragma once
// The four calls through which the request side drives the renderer. All on
// the request loop's thread. Failures of the standard exception family raised
// by the wrapper or the library come back as a BridgeFailure; anything else,
// and any failure while creating the renderer or closing media, terminates
// the process (the functions are noexcept).

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "records.h"
#include "thumbnail_renderer.h"

namespace pictory::bridge {

struct BridgeFailure {
  std::string what;
};

// Exception { what: "<text>" } with double quotes and backslashes escaped.
std::string debug_string(const BridgeFailure& failure);

std::unique_ptr<ThumbnailRenderer> new_thumbnail_renderer(std::string_view resource_path) noexcept;
std::expected<MediaData, BridgeFailure> media_file_open(ThumbnailRenderer& renderer, std::string_view path,
                                                        const std::vector<EffectData>& effects, bool audio) noexcept;
std::expected<Snapshot, BridgeFailure> media_file_snapshot(const ThumbnailRenderer& renderer,
                                                           const SnapshotParams& params) noexcept;
void media_file_close(ThumbnailRenderer& renderer) noexcept;

}  // namespace pictory::bridge
