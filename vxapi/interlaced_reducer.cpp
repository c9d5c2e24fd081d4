#include "interlaced_reducer.h"

#include "still_file.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace vxapi::detail {
namespace {

// Colours are summed weighted by their alpha, so that transparent pixels,
// whose colour shows nothing, do not tint their opaque neighbours. The sums
// of a reduced pixel take up to 64 pixels in 32 bits: an 8-bit alpha is its
// own weight, a 16-bit one is weighed at 10 bits (65535 * 1023 * 64 < 2^32).
template <typename Sample>
struct Weights {
  static constexpr uint32_t MAX_SAMPLE = std::numeric_limits<Sample>::max();
  static constexpr uint32_t MAX_WEIGHT = sizeof(Sample) == 1 ? 255 : 1023;
  static uint32_t of(uint32_t alpha) { return (alpha * MAX_WEIGHT + MAX_SAMPLE / 2) / MAX_SAMPLE; }
};

// Bytes of the sums of a picture reduced by 2^shift: none at full size.
uint64_t sum_bytes(uint32_t width, uint32_t height, int shift) {
  if (shift == 0) return 0;
  const uint64_t factor = uint64_t{1} << shift;
  return (width + factor - 1) / factor * ((height + factor - 1) / factor) * 4 * sizeof(uint32_t);
}

}  // namespace

template <typename Sample>
InterlacedReducer<Sample>::InterlacedReducer(uint32_t width, uint32_t height, int reduction)
    : width_(width), height_(height), shift_(std::clamp(reduction, 0, 3)) {
  while (shift_ < 3 && sum_bytes(width_, height_, shift_) > MAX_SUM_BYTES) ++shift_;
  const uint32_t factor = 1u << shift_;
  out_width_ = (width_ + factor - 1) / factor;
  out_height_ = (height_ + factor - 1) / factor;
}

template <typename Sample>
Result<void> InterlacedReducer<Sample>::start() {
  const AVPixelFormat format = sizeof(Sample) == 1 ? AV_PIX_FMT_RGBA : AV_PIX_FMT_RGBA64;
  auto frame = allocate_frame(static_cast<int>(out_width_), static_cast<int>(out_height_), format);
  if (!frame) return std::unexpected(frame.error());
  frame_ = std::move(*frame);
  for (int y = 0; y < frame_->height; ++y) {
    std::memset(frame_->data[0] + static_cast<ptrdiff_t>(frame_->linesize[0]) * y, 0,
                size_t{out_width_} * 4 * sizeof(Sample));
  }
  if (shift_ > 0) sums_.assign(size_t{out_width_} * out_height_ * 4, 0);
  return {};
}

template <typename Sample>
void InterlacedReducer<Sample>::add(uint32_t y, uint32_t first_x, uint32_t step_x, const Sample* rgba, uint32_t count) {
  if (y >= height_ || first_x >= width_ || step_x == 0) return;
  count = std::min(count, (width_ - first_x + step_x - 1) / step_x);
  if (shift_ == 0) {
    auto* row = reinterpret_cast<Sample*>(frame_->data[0] + static_cast<ptrdiff_t>(frame_->linesize[0]) * y);
    // A transparent pixel's colour is dropped, as an average weighted by
    // alpha drops it: whatever scales the picture next blends in black.
    for (uint32_t i = 0; i < count; ++i) {
      const Sample* pixel = rgba + size_t{i} * 4;
      Sample* out = row + size_t{first_x + i * step_x} * 4;
      if (pixel[3] == 0) {
        std::fill(out, out + 4, Sample{0});
      } else {
        std::memcpy(out, pixel, 4 * sizeof(Sample));
      }
    }
    return;
  }
  uint32_t* row_sums = &sums_[size_t{y >> shift_} * out_width_ * 4];
  for (uint32_t i = 0; i < count; ++i) {
    const Sample* pixel = rgba + size_t{i} * 4;
    uint32_t* sum = row_sums + size_t{(first_x + i * step_x) >> shift_} * 4;
    const uint32_t weight = Weights<Sample>::of(pixel[3]);
    sum[0] += pixel[0] * weight;
    sum[1] += pixel[1] * weight;
    sum[2] += pixel[2] * weight;
    sum[3] += weight;
  }
}

template <typename Sample>
Result<FramePtr> InterlacedReducer<Sample>::finish() {
  if (!frame_) return fail(RenderError::NoFrame, "no picture decoded");
  if (shift_ == 0) return std::move(frame_);
  const uint32_t factor = 1u << shift_;
  for (uint32_t y = 0; y < out_height_; ++y) {
    auto* row = reinterpret_cast<Sample*>(frame_->data[0] + static_cast<ptrdiff_t>(frame_->linesize[0]) * y);
    const uint64_t rows = std::min(factor, height_ - y * factor);
    for (uint32_t x = 0; x < out_width_; ++x) {
      const uint32_t* sum = &sums_[(size_t{y} * out_width_ + x) * 4];
      const uint64_t weights = sum[3];
      Sample* out = row + size_t{x} * 4;
      for (int c = 0; c < 3; ++c) {
        out[c] = weights == 0 ? 0 : static_cast<Sample>((sum[c] + weights / 2) / weights);
      }
      const uint64_t full = rows * std::min(factor, width_ - x * factor) * Weights<Sample>::MAX_WEIGHT;
      out[3] = static_cast<Sample>((weights * Weights<Sample>::MAX_SAMPLE + full / 2) / full);
    }
  }
  sums_ = {};
  return std::move(frame_);
}

template class InterlacedReducer<uint8_t>;
template class InterlacedReducer<uint16_t>;

}  // namespace vxapi::detail
