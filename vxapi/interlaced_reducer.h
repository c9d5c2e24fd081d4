// Builds a still picture from pixels handed over in passes, as an interlaced
// PNG hands them: each pass brings rows of every step-th pixel, each pass
// over the whole picture. Every pixel adds into the reduced pixel it falls
// in, so that the result is the same box average of 2^reduction squares
// that StillReducer makes of whole rows, and no buffer of the picture's full
// size is held. One decode owns one reducer, on the renderer's thread.
#pragma once

#include "av_types.h"

#include <cstdint>
#include <vector>

namespace vxapi::detail {

// `Sample` is uint8_t (an RGBA picture) or uint16_t (RGBA64, native byte
// order, which keeps the depth a colour profile is applied at). The fourth
// sample of each pixel handed over is its straight alpha; an opaque picture
// hands over the sample's largest value.
template <typename Sample>
class InterlacedReducer {
 public:
  // The sums a reduced picture may take (16 bytes a reduced pixel): beyond
  // them it is reduced further, as a picture above 32 megapixels asked for
  // at half its size is, and scaled up by the renderer.
  static constexpr uint64_t MAX_SUM_BYTES = uint64_t{128} << 20;

  // A picture of width x height (both positive) reduced by 2^reduction
  // (0..3), or further as MAX_SUM_BYTES asks, on each side, rounded up, so
  // that no edge pixel is lost.
  InterlacedReducer(uint32_t width, uint32_t height, int reduction);

  // Allocates the reduced picture and, when reduced, one sum per channel of
  // each of its pixels; refuses a size beyond the limits.
  Result<void> start();

  // `count` pixels of row `y`, at columns first_x, first_x + step_x, ...;
  // whatever falls outside the picture is ignored.
  void add(uint32_t y, uint32_t first_x, uint32_t step_x, const Sample* rgba, uint32_t count);

  // The reduced picture (straight alpha); pixels never handed over stay
  // transparent black.
  Result<FramePtr> finish();

 private:
  uint32_t width_, height_;
  int shift_;
  uint32_t out_width_, out_height_;
  FramePtr frame_;
  std::vector<uint32_t> sums_;  // per reduced pixel: colour weighted by alpha (3), the weights
};

extern template class InterlacedReducer<uint8_t>;
extern template class InterlacedReducer<uint16_t>;

}  // namespace vxapi::detail
