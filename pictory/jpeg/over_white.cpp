/*
 * Blends straight-alpha BGRA pixels over white in place; a trailing partial pixel is left as it
 * is.
 */
#include "over_white.h"

namespace pictory {

void composite_over_white(std::span<std::uint8_t> bgra) {
  for (std::size_t i = 0; i + 4 <= bgra.size(); i += 4) {
    std::uint8_t* pixel = &bgra[i];
    const unsigned alpha = pixel[3];
    if (alpha == 255) continue;
    const unsigned white = 255 * (255 - alpha);
    // Rounds to nearest: colour 200 at alpha 51 gives (10200 + 52020 + 127) / 255 = 244.
    for (int c = 0; c < 3; ++c) pixel[c] = static_cast<std::uint8_t>((pixel[c] * alpha + white + 127) / 255);
    pixel[3] = 255;
  }
}

}  // namespace pictory
