#pragma once
// Lays a BGRA snapshot with straight alpha over white, as file managers show
// pictures with transparency: a JPEG has no alpha, and the colour stored
// under a transparent pixel is arbitrary. Runs where the snapshot becomes a
// JPEG, on whatever thread writes it; touches only `bgra`.
#include <cstdint>
#include <span>

namespace pictory {

// Every pixel ends opaque; opaque pixels keep their colour exactly.
void composite_over_white(std::span<std::uint8_t> bgra);

}  // namespace pictory
