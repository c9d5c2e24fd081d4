// Turns a decoded frame into the caller's BGRA snapshot. Each call touches
// only its inputs and the scaler it is given: safe on any thread so long as
// no two calls share a ScalerCache at once.
#pragma once

#include "av_types.h"

#include <cstddef>
#include <cstdint>

namespace vxapi::detail {

struct Placement {
  int width = 0;  // output size, after rotation
  int height = 0;
  double inset_top = 0;     // crop from each edge of the picture as the viewer
  double inset_bottom = 0;  // sees it (mirrored and rotated), in pixels of
  double inset_left = 0;    // the media's reported size
  double inset_right = 0;
  bool mirror = false;  // mirror the stored picture first (EXIF)
  int rotation = 0;     // clockwise degrees; rounded to a quarter turn.
                        // Other than 0, 90, 180 or 270 the caller's size
                        // may not be turned: the picture keeps its aspect
                        // inside the output, on transparent black
  bool flip_vertical = false;
  bool flip_horizontal = false;
  int alpha = 0;             // 0 straight, 1 premultiplied, 2 opaque
  bool fields = false;       // video: a frame flagged interlaced is two fields
  double frame_scale_x = 1;  // frame pixels per pixel of the reported size
  double frame_scale_y = 1;  // (reduced decoding, non-square pixels)
};

// The scaling context of the last render, kept while the sizes, the pixel
// format and the flags stay the same: building one costs more than scaling a
// small thumbnail. Owned by the renderer, used on its thread.
class ScalerCache {
 public:
  // A context for these parameters (the kept one when they match), or null
  // when swscale cannot convert them. Valid until the next call.
  SwsContext* get(int source_width, int source_height, AVPixelFormat source, int width, int height,
                  AVPixelFormat target, int flags);

 private:
  SwsPtr context_;
};

// Crops, rotates, flips and scales `frame` once into `out`, which holds
// width * height * 4 bytes. With `fields`, a frame flagged interlaced is
// scaled from one field, so that the two moments it holds never show as
// combs (a still's interlacing, as in PNG, is only a storage order).
Result<void> render_bgra(const AVFrame& frame, const Placement& placement, uint8_t* out, ScalerCache& scalers);
// The same with a scaler of its own, for callers that keep none.
Result<void> render_bgra(const AVFrame& frame, const Placement& placement, uint8_t* out);

// Brings `count` straight-alpha BGRA pixels to the placement's alpha type
// (0 straight, 1 premultiplied, 2 opaque), as render_bgra does: for a
// picture rendered straight and worked on before it is finished.
void finish_alpha_type(uint8_t* bgra, size_t count, int alpha);

// How much a BGRA picture shows: mean and spread of its luma (0..255).
struct Liveliness {
  double mean = 0;
  double deviation = 0;
  bool lively() const { return mean > 24 && deviation > 12; }
};
Liveliness measure_liveliness(const uint8_t* bgra, int width, int height);

}  // namespace vxapi::detail
