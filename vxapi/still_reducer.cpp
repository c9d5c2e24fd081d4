/*
 * Averages RGBA rows into a smaller frame as they arrive. The constructor fixes the reduced size,
 * start allocates the frame, and only then may add_rows be called; finish hands the frame over
 * last. Each row is either copied straight in or summed into one accumulator per output column,
 * and emit_block_row turns those sums into one output row and clears them.
 */
#include "still_reducer.h"

#include "still_file.h"

#include <algorithm>
#include <cstring>

namespace vxapi::detail {

StillReducer::StillReducer(uint32_t width, uint32_t height, int reduction, AlphaKind alpha)
    : width_(width), height_(height), shift_(std::clamp(reduction, 0, 3)), alpha_(alpha) {
  const uint32_t factor = 1u << shift_;
  // For example, a width of 10 at reduction 2 gives factor 4 and an output width of (10 + 3) / 4 =
  // 3, whose last pixel covers only 2 columns.
  out_width_ = (width_ + factor - 1) / factor;
  out_height_ = (height_ + factor - 1) / factor;
}

Result<void> StillReducer::start() {
  auto frame = allocate_frame(static_cast<int>(out_width_), static_cast<int>(out_height_), AV_PIX_FMT_RGBA);
  if (!frame) return std::unexpected(frame.error());
  frame_ = std::move(*frame);
  // Zeroing keeps any row never handed over transparent black.
  for (int y = 0; y < frame_->height; ++y) {
    std::memset(frame_->data[0] + static_cast<ptrdiff_t>(frame_->linesize[0]) * y, 0, size_t{out_width_} * 4);
  }
  // With no reduction and no alpha the sums stay empty, and add_row copies each row instead.
  if (shift_ > 0 || alpha_ != AlphaKind::None) sums_.assign(size_t{out_width_} * 4, 0);
  return {};
}

void StillReducer::add_rows(const uint8_t* rgba, uint32_t rows) {
  for (uint32_t r = 0; r < rows && rows_seen_ < height_; ++r) add_row(rgba + size_t{r} * width_ * 4);
}

void StillReducer::add_row(const uint8_t* rgba) {
  ++rows_seen_;
  if (sums_.empty()) {
    // Opaque and full size: the row is the picture's.
    std::memcpy(frame_->data[0] + static_cast<ptrdiff_t>(frame_->linesize[0]) * (rows_seen_ - 1), rgba,
                size_t{width_} * 4);
    return;
  }
  // Colours are summed weighted by their alpha, so that transparent pixels,
  // whose colour shows nothing, do not tint their opaque neighbours.
  for (uint32_t x = 0; x < width_; ++x) {
    const uint8_t* pixel = rgba + size_t{x} * 4;
    uint32_t* sum = &sums_[size_t{x >> shift_} * 4];
    const uint32_t alpha = alpha_ == AlphaKind::None ? 255 : pixel[3];
    // Associated colour is already scaled by alpha, so dividing by the summed alpha later
    // unpremultiplies it: a pixel with alpha 128 and colour 64 gives (64·255 + 64) / 128 = 127.
    const uint32_t weight = alpha_ == AlphaKind::Associated ? 255 : alpha;
    sum[0] += pixel[0] * weight;
    sum[1] += pixel[1] * weight;
    sum[2] += pixel[2] * weight;
    sum[3] += alpha;
  }
  // The last row also emits, so a short bottom block is averaged over only the rows it got.
  if (++block_rows_ == (1u << shift_) || rows_seen_ == height_) emit_block_row();
}

void StillReducer::emit_block_row() {
  const uint32_t out_y = (rows_seen_ - 1) >> shift_;
  uint8_t* row = frame_->data[0] + static_cast<ptrdiff_t>(frame_->linesize[0]) * out_y;
  const uint32_t factor = 1u << shift_;
  for (uint32_t x = 0; x < out_width_; ++x) {
    uint32_t* sum = &sums_[size_t{x} * 4];
    // The last column block can be narrower than the factor, so its pixel count is smaller.
    const uint32_t columns = std::min(factor, width_ - x * factor);
    const uint32_t count = columns * block_rows_;
    const uint32_t alpha = sum[3];
    uint8_t* out = row + size_t{x} * 4;
    for (int c = 0; c < 3; ++c) {
      out[c] = alpha == 0 ? 0 : static_cast<uint8_t>(std::min<uint32_t>(255, (sum[c] + alpha / 2) / alpha));
    }
    out[3] = alpha_ == AlphaKind::None ? 255 : static_cast<uint8_t>((alpha + count / 2) / count);
    std::fill(sum, sum + 4, 0);
  }
  block_rows_ = 0;
}

Result<FramePtr> StillReducer::finish() {
  if (!frame_) return fail(RenderError::NoFrame, "no picture decoded");
  return std::move(frame_);
}

}  // namespace vxapi::detail
