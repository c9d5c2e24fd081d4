#include "fit.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace pictory::bridge {
namespace {

// Float-to-int conversion that saturates instead of invoking undefined
// behaviour; NaN becomes 0.
std::int32_t saturate_i32(double value) {
  if (std::isnan(value)) return 0;
  if (value >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
    return std::numeric_limits<std::int32_t>::max();
  if (value <= static_cast<double>(std::numeric_limits<std::int32_t>::min()))
    return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(value);
}

// At least one pixel stays available, also when the insets eat everything or
// the difference is not a number.
double available(double extent, float inset_a, float inset_b) {
  const double rest = extent - static_cast<double>(inset_a + inset_b);
  return rest > 1.0 ? rest : 1.0;
}

}  // namespace

std::expected<FittedSize, std::string> fit_snapshot_size(std::uint32_t native_width, std::uint32_t native_height,
                                                         std::int32_t rotation, const Insets& insets,
                                                         std::uint32_t width, std::uint32_t height) {
  // A side beyond the signed 32-bit range is no size a picture can have.
  constexpr auto LARGEST = static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max());
  if (width > LARGEST || height > LARGEST) return std::unexpected(std::string(SCALED_DIMENSIONS_TOO_LARGE));
  const bool quarter_turn = rotation == 90 || rotation == 270;
  const auto nw = static_cast<double>(static_cast<std::int32_t>(quarter_turn ? native_height : native_width));
  const auto nh = static_cast<double>(static_cast<std::int32_t>(quarter_turn ? native_width : native_height));
  const double avail_w = available(nw, insets.left, insets.right);
  const double avail_h = available(nh, insets.top, insets.bottom);
  const auto req_w = static_cast<double>(static_cast<std::int32_t>(width));
  const auto req_h = static_cast<double>(static_cast<std::int32_t>(height));

  // A request ratio that is not a number (0 / 0) is not wider.
  std::int64_t w = 0;
  std::int64_t h = 0;
  if (req_w / req_h > avail_w / avail_h) {
    h = static_cast<std::int32_t>(req_h);
    w = saturate_i32((req_h * avail_w) / avail_h + 0.5);
  } else {
    w = static_cast<std::int32_t>(req_w);
    h = saturate_i32((avail_h * req_w) / avail_w + 0.5);
  }
  // A picture far wider than high (or the reverse) would round its short
  // side to nothing; a requested size keeps at least a pixel on each side.
  if (req_w >= 1 && req_h >= 1) {
    w = std::max<std::int64_t>(w, 1);
    h = std::max<std::int64_t>(h, 1);
  }
  if (w % 2 != 0) ++w;

  // Products in 64 bits: a wrapped 32-bit product could let an oversized
  // snapshot through to the pixel allocation.
  const auto area = static_cast<std::uint64_t>(static_cast<std::uint32_t>(w)) * static_cast<std::uint32_t>(h);
  const auto requested = static_cast<std::uint64_t>(width) * height;
  if (w > std::numeric_limits<std::int32_t>::max() || area > requested)
    return std::unexpected(std::string(SCALED_DIMENSIONS_TOO_LARGE));
  return FittedSize{static_cast<std::int32_t>(w), static_cast<std::int32_t>(h)};
}

int library_flip_mode(std::uint8_t flip_code) {
  switch (flip_code) {
    case 1: return 2;
    case 2: return 1;
    case 3: return 3;
    default: return 0;
  }
}

int library_alpha_type(std::uint8_t alpha_code) { return alpha_code < 2 ? alpha_code : 2; }

}  // namespace pictory::bridge
