// Builds a still picture from RGBA rows handed over top to bottom, averaging
// each square of 2^reduction pixels into one as the rows arrive, so that a
// decoder that reads a band at a time never holds the picture at full size.
// One decode owns one reducer, on the renderer's thread.
#pragma once

#include "av_types.h"

#include <cstdint>
#include <vector>

namespace vxapi::detail {

// What the fourth byte of each pixel handed over is.
enum class AlphaKind {
  None,        // nothing: every pixel is opaque
  Straight,    // alpha, colour as it is
  Associated,  // alpha, colour already multiplied by it
};

class StillReducer {
 public:
  // A picture of width x height (both positive) reduced by 2^reduction
  // (0..3) on each side, rounded up, so that no edge pixel is lost.
  StillReducer(uint32_t width, uint32_t height, int reduction, AlphaKind alpha);

  // Allocates the reduced picture; refuses a size beyond the limits.
  Result<void> start();

  // The next `rows` rows of the picture, each width * 4 bytes, one after
  // the other. Rows past the picture's height are ignored.
  void add_rows(const uint8_t* rgba, uint32_t rows);

  // The reduced picture (RGBA, straight alpha); a picture handed fewer rows
  // than its height keeps the rest transparent black.
  Result<FramePtr> finish();

 private:
  void add_row(const uint8_t* rgba);
  void emit_block_row();

  uint32_t width_;
  uint32_t height_;
  int shift_;
  AlphaKind alpha_;
  uint32_t out_width_;
  uint32_t out_height_;
  FramePtr frame_;
  std::vector<uint32_t> sums_;  // per output pixel: colour weighted by alpha (3), alpha
  uint32_t rows_seen_ = 0;
  uint32_t block_rows_ = 0;
};

}  // namespace vxapi::detail
