#pragma once
// The wrapper over the rendering library's renderer. Created once by the
// request loop through new_thumbnail_renderer and used only from the loop's
// thread, one call at a time. Every failure it raises itself is logged
// through the library's vxMessage and thrown as std::runtime_error.

#include <string>
#include <string_view>
#include <vector>

#include "records.h"

class vxThumbnailRenderer;

namespace pictory::bridge {

class ThumbnailRenderer {
 public:
  // Builds the library renderer on `resource_path`. A failure of the
  // library's constructor is rethrown after the renderer's memory is released.
  explicit ThumbnailRenderer(std::string_view resource_path);
  // Destroys the library renderer; an open media is not closed first.
  virtual ~ThumbnailRenderer();

  ThumbnailRenderer(const ThumbnailRenderer&) = delete;
  ThumbnailRenderer& operator=(const ThumbnailRenderer&) = delete;

  // Opens the media at `path`; on success the caller must MediaFileClose it.
  // When the opened media's metadata is unusable the media is closed again
  // before the failure is thrown, so a failed open never leaves media open.
  MediaData MediaFileOpen(std::string_view path, const std::vector<EffectData>& effects, bool audio);
  // Renders the open media at the size fitted into the requested one.
  Snapshot MediaFileSnapshot(const SnapshotParams& params) const;
  void MediaFileClose();

 private:
  [[noreturn]] static void fail(const std::string& text);

  vxThumbnailRenderer* renderer_ = nullptr;
};

}  // namespace pictory::bridge
