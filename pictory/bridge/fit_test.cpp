/*
 * Table-driven checks of fit_snapshot_size and of the flip and alpha code mappings.
 * fit_snapshot_size takes a media's native size, rotation and insets plus a requested size, and
 * returns either the size actually rendered or an error text. Each case states the fitted size it
 * expects, and the refusal tests pin the exact error text and the signed-range limit.
 */
#include "fit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace pictory::bridge {
namespace {

// One fit case: `what` labels failures, the native size and rotation describe the media, the
// insets crop it, and width and height are the request.
struct FitCase {
  const char* what;
  std::uint32_t native_width, native_height;
  std::int32_t rotation;
  Insets insets;
  std::uint32_t width, height;
  FittedSize expected;
};

TEST(fit_snapshot_size, fits_the_visible_area_into_the_requested_size) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Only exactly 90 and 270 swap the native sides, so -90 and 450 fit as unturned. Turned, 1920 ×
  // 1080 becomes 1080 × 1920, and 270 × 1080 / 1920 = 151.875 gives the expected 152. Odd widths
  // are expected even (271 becomes 272). A visible area cropped to nothing still fits as one
  // pixel, so 100 × 100 with 50 on every side gives 270 × 270, and a one-pixel column keeps width
  // 2.
  const FitCase cases[] = {
      {"equal ratios", 1920, 1080, 0, {}, 480, 270, {480, 270}},
      {"quarter turn swaps the native size", 1920, 1080, 90, {}, 480, 270, {152, 270}},
      {"three quarter turn swaps too", 1920, 1080, 270, {}, 480, 270, {152, 270}},
      {"half turn keeps the size", 1920, 1080, 180, {}, 480, 270, {480, 270}},
      {"minus ninety is not a quarter turn", 1920, 1080, -90, {}, 480, 270, {480, 270}},
      {"four hundred fifty is not a quarter turn", 1920, 1080, 450, {}, 480, 270, {480, 270}},
      {"square media into a wide request", 1000, 1000, 0, {}, 481, 270, {270, 270}},
      {"odd fitted width becomes even", 1000, 1000, 0, {}, 500, 271, {272, 271}},
      {"tall media into a wide request", 1080, 1920, 0, {}, 480, 270, {152, 270}},
      {"wide media into a tall request", 1920, 1080, 0, {}, 270, 480, {270, 152}},
      {"insets crop before the fit", 1920, 1080, 0, {480, 0, 480, 0}, 480, 270, {240, 270}},
      {"insets eating everything leave one pixel", 100, 100, 0, {50, 50, 50, 50}, 480, 270, {270, 270}},
      {"insets beyond the media leave one pixel", 100, 100, 0, {80, 80, 80, 80}, 480, 270, {270, 270}},
      {"a NaN inset leaves one pixel", 100, 100, 0, {nan, nan, 0, 0}, 480, 270, {270, 270}},
      {"a zero request asks for nothing", 1920, 1080, 0, {}, 0, 0, {0, 0}},
      {"a zero height asks for nothing", 1920, 1080, 0, {}, 480, 0, {0, 0}},
      {"a strip keeps one row", 1000, 1, 0, {}, 480, 270, {480, 1}},
      {"a long strip keeps one row", 20000, 1, 0, {}, 480, 270, {480, 1}},
      {"a tall strip keeps a column, made even", 1, 20000, 0, {}, 480, 270, {2, 270}},
      {"a wide strip turned a quarter keeps a column", 32768, 48, 90, {}, 480, 270, {2, 270}},
      {"insets leaving a sliver keep a row", 1920, 1080, 0, {0, 1079.9f, 0, 0}, 480, 270, {480, 1}},
  };
  for (const auto& c : cases) {
    const auto fitted = fit_snapshot_size(c.native_width, c.native_height, c.rotation, c.insets, c.width, c.height);
    ASSERT_TRUE(fitted.has_value()) << c.what << ": " << fitted.error();
    EXPECT_EQ(fitted->width, c.expected.width) << c.what;
    EXPECT_EQ(fitted->height, c.expected.height) << c.what;
  }
}

// A 481 × 270 media in a 481 × 270 request fits at width 481, which is evened to 482 and exceeds
// the request, so the fit is refused rather than clipped.
TEST(fit_snapshot_size, refuses_a_fit_that_rounding_made_larger_than_the_request) {
  const auto fitted = fit_snapshot_size(481, 270, 0, {}, 481, 270);
  ASSERT_FALSE(fitted.has_value());
  EXPECT_EQ(fitted.error(),
            "Scaled dimensions should be less than or equal to the product of the requested dimensions");
}

// A width or height at or above 2^31, such as 0x80000000, is refused.
TEST(fit_snapshot_size, refuses_requests_beyond_the_signed_range) {
  EXPECT_FALSE(fit_snapshot_size(1920, 1080, 0, {}, 0x80000000u, 270).has_value());
  // Odd ones too, and heights: rounding must not turn them into an empty fit.
  EXPECT_FALSE(fit_snapshot_size(1920, 1080, 0, {}, 0xFFFFFFFFu, 40).has_value());
  EXPECT_FALSE(fit_snapshot_size(1920, 1080, 0, {}, 1, 0xE0000001u).has_value());
}

// Flip codes 1 and 2 swap to library values 2 and 1, 3 stays 3, and any other code maps to 0.
// Alpha codes from 2 upward all map to 2.
TEST(library_codes, map_flip_and_alpha_codes_to_the_library_values) {
  const std::pair<std::uint8_t, int> flips[] = {{0, 0}, {1, 2}, {2, 1}, {3, 3}, {4, 0}, {255, 0}};
  for (const auto& [code, mode] : flips) EXPECT_EQ(library_flip_mode(code), mode) << int{code};
  const std::pair<std::uint8_t, int> alphas[] = {{0, 0}, {1, 1}, {2, 2}, {7, 2}, {255, 2}};
  for (const auto& [code, type] : alphas) EXPECT_EQ(library_alpha_type(code), type) << int{code};
}

}  // namespace
}  // namespace pictory::bridge
