// The tone curve answers every float for every peak, and keeps a dark
// picture as it is. Expected levels come from the ST 2084 and BT.709
// formulas worked by hand: PQ 0.2997 is 10 cd/m², 0.4403 is 50, 0.5081 is
// 100, 0.7518 is 1000; BT.709 codes 0.1 of white as 74 and 0.5 as 180.
#include "tone_curve.h"
#include "tone_map.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace vxapi::detail {
namespace {

constexpr double NAN_D = std::numeric_limits<double>::quiet_NaN();
constexpr double INF_D = std::numeric_limits<double>::infinity();
constexpr float NAN_F = std::numeric_limits<float>::quiet_NaN();
constexpr float INF_F = std::numeric_limits<float>::infinity();

int grey(const ToneCurve& curve, float signal) {
  uint8_t r = 0, g = 0, b = 0;
  curve.apply(signal, signal, signal, r, g, b);
  EXPECT_TRUE(r == g && g == b) << signal;
  return g;
}

TEST(tone_curve, answers_every_float_for_every_peak) {
  const double peaks[] = {NAN_D, -INF_D, -1, 0, 50, 99.999, 100, 100.001, 101, 1000, 10000, 1e12, INF_D};
  // Finite signals in rising order; the output must rise with them.
  const float rising[] = {-INF_F, -1.0f, 0.0f,  1e-30f, 0.1f, 0.2997f, 0.4403f, 0.5f, 0.508078f,
                          0.509f, 0.6f,  0.75f, 0.9f,   1.0f, 1.5f,    1e30f,   INF_F};
  for (double peak : peaks) {
    SCOPED_TRACE(peak);
    const ToneCurve curve(peak);
    int previous = 0;
    for (float signal : rising) {
      const int level = grey(curve, signal);
      EXPECT_GE(level, previous) << signal;
      previous = level;
    }
    EXPECT_EQ(grey(curve, 1.0f), 255);
    EXPECT_EQ(grey(curve, NAN_F), 0);
    EXPECT_EQ(grey(curve, -INF_F), 0);
    EXPECT_EQ(grey(curve, INF_F), 255);
    // A NaN component is no light: it neither brightens nor darkens the rest.
    uint8_t r = 0, g = 0, b = 0;
    curve.apply(NAN_F, 0.4403f, 0.0f, r, g, b);
    EXPECT_EQ(r, 0);
    EXPECT_EQ(b, 0);
    EXPECT_GT(g, 0);
  }
}

TEST(tone_curve, keeps_a_picture_no_brighter_than_sdr_white_as_it_is) {
  // A night scene whose own peak is at or below white: the knee of the
  // roll-off would sit at the peak, and nothing is dimmed.
  for (double peak : {0.0, 50.0, 100.0}) {
    SCOPED_TRACE(peak);
    const ToneCurve curve(peak);
    EXPECT_NEAR(grey(curve, 0.2997f), 74, 1);
    EXPECT_NEAR(grey(curve, 0.4403f), 180, 1);
    EXPECT_EQ(grey(curve, 0.508078f), 255);
    EXPECT_EQ(grey(curve, 0.6f), 255);  // a light above white clips
  }
}

TEST(tone_curve, rolls_a_bright_peak_down_to_white_and_keeps_the_shadows) {
  const ToneCurve curve(1000);
  EXPECT_NEAR(grey(curve, 0.2997f), 74, 1);
  EXPECT_EQ(grey(curve, 0.751827f), 255);
  // Between white and the peak the gradation stays: 400 cd/m² is below white.
  const int middle = grey(curve, 0.65f);
  EXPECT_GT(middle, 180);
  EXPECT_LT(middle, 255);
}

TEST(table_index, lands_every_value_in_the_table) {
  const std::pair<double, size_t> cases[] = {
      {NAN_D, 0}, {-INF_D, 0}, {-1, 0}, {0, 0}, {0.5, 50}, {0.994, 99}, {1, 100}, {7, 100}, {INF_D, 100},
  };
  for (const auto& [value, index] : cases) EXPECT_EQ(table_index(value, 100), index) << value;
}

TEST(measured_peak, counts_nan_as_no_light_and_infinity_as_the_brightest) {
  FramePtr frame = make_frame();
  frame->format = AV_PIX_FMT_GBRPF32;
  frame->width = 100;
  frame->height = 20;
  ASSERT_GE(av_frame_get_buffer(frame.get(), 0), 0);
  const auto fill = [&](float value, int from_row, int to_row) {
    for (int plane = 0; plane < 3; ++plane) {
      for (int y = from_row; y < to_row; ++y) {
        auto* row = reinterpret_cast<float*>(frame->data[plane] + static_cast<ptrdiff_t>(y) * frame->linesize[plane]);
        std::fill(row, row + frame->width, value);
      }
    }
  };
  fill(NAN_F, 0, 20);
  EXPECT_LT(measured_peak(*frame), 0.01);

  fill(0.508078f, 0, 20);  // 100 cd/m² everywhere
  EXPECT_NEAR(measured_peak(*frame), 100, 2);

  fill(INF_F, 0, 1);  // a hundred infinite pixels: far more than a thousandth
  EXPECT_DOUBLE_EQ(measured_peak(*frame), 10000);
}

}  // namespace
}  // namespace vxapi::detail
