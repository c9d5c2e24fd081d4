// What a HEIF file asks libheif to build, held against the limits before
// libheif reads it: a grid or overlay states its own output size and tile
// count apart from the size its "ispe" property gives, and libheif would
// allocate and decode what they state. Pure function of its input; every
// read is bounded by `file`.
#pragma once

#include "av_types.h"

#include <cstdint>
#include <span>

namespace vxapi::detail {

// Tiles one grid may reference, and pixels all of them may hold together
// (tiles may overhang the grid's edges).
inline constexpr uint32_t MAX_GRID_TILES = 2048;
inline constexpr uint64_t MAX_GRID_TILE_PIXELS = 200'000'000;

struct HeifItemFacts {
  // A grid names one tile more than once. libheif decodes the tiles of a
  // grid on threads of its own, and two of them decoding the same tile at
  // once race: such a grid must be decoded on one thread.
  bool repeated_tiles = false;
};

// Refuses (RefusedSize, naming the limit) a file with a grid or overlay item
// whose output is beyond the picture limits, a grid of more tiles than
// MAX_GRID_TILES, or tiles that hold more than MAX_GRID_TILE_PIXELS; a
// Library failure for a grid whose description cannot be read. Files
// without such items pass.
Result<HeifItemFacts> check_heif_items(std::span<const uint8_t> file);

}  // namespace vxapi::detail
