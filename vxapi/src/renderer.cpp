/*
 * Gives vxThumbnailRenderer its bodies: construction ignores the options and creates an empty
 * RendererState. MediaFileOpen returns 3 and MediaFileSnapshot returns 7, and neither reads its
 * arguments.
 */
#include <vxapi/vxapi.h>

namespace vxapi_detail {
struct RendererState {};
}  // namespace vxapi_detail

vxRenderCreateOptions::vxRenderCreateOptions() = default;

vxThumbnailRenderer::vxThumbnailRenderer(const vxRenderCreateOptions&)
    : state_(std::make_unique<vxapi_detail::RendererState>()) {}

vxThumbnailRenderer::~vxThumbnailRenderer() = default;

int vxThumbnailRenderer::MediaFileOpen(const std::string&, vxMediaData*,
                                       const std::vector<vxEffect>&, int) {
  return 3;
}

int vxThumbnailRenderer::MediaFileSnapshot(double, uint8_t*, int, int, vxINSETSf*,
                                           vxFlipMode, int, vxAlphaType) {
  return 7;
}

// Closing returns 0 whatever the flag.
int vxThumbnailRenderer::MediaFileClose(bool) { return 0; }
