#pragma once
// Pure size and code mappings of the renderer wrapper. Called by the wrapper
// on the request loop's thread; kept apart from it so they can be tested
// without the rendering library.

#include <cstdint>
#include <expected>
#include <string>

#include "records.h"

namespace pictory::bridge {

struct FittedSize {
  std::int32_t width = 0;
  std::int32_t height = 0;

  bool operator==(const FittedSize&) const = default;
};

inline constexpr const char* SCALED_DIMENSIONS_TOO_LARGE =
    "Scaled dimensions should be less than or equal to the product of the requested dimensions";

// Fits the media's visible area (native size, turned by `rotation`, minus the
// insets) into the requested size, keeping its aspect ratio; each side keeps
// at least one pixel when both requested sides do, and the width is made
// even. Fails with SCALED_DIMENSIONS_TOO_LARGE when rounding made the fitted
// area larger than the requested one.
std::expected<FittedSize, std::string> fit_snapshot_size(std::uint32_t native_width, std::uint32_t native_height,
                                                         std::int32_t rotation, const Insets& insets,
                                                         std::uint32_t width, std::uint32_t height);

// The library's flip mode for a flip code (1 horizontal, 2 vertical, 3 both):
// the library counts 1 as vertical and 2 as horizontal.
int library_flip_mode(std::uint8_t flip_code);

// The library's alpha type for an alpha code: 0 and 1 pass, anything else is 2.
int library_alpha_type(std::uint8_t alpha_code);

}  // namespace pictory::bridge
