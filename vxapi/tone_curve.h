// The per-pixel arithmetic of tone mapping: PQ signal to SDR BT.709, with
// highlights rolled off from a source peak down to SDR white. Pure; built
// once per frame by tone_map and read from any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace vxapi::detail {

// cd/m² of SDR white: the target's peak, and what linear 1.0 means.
inline constexpr double SDR_WHITE = 100.0;

// SMPTE ST 2084: the luminance in cd/m² a PQ signal stands for. Signals
// outside [0, 1], NaN included, count as the nearest end.
double pq_nits(double signal);

// Where `value` falls in a table of `last` + 1 entries spread over [0, 1]:
// below 0 and NaN give 0, 1 and above (infinity too) give `last`.
size_t table_index(double value, size_t last);

class ToneCurve {
 public:
  // `source_peak`: the brightest the picture is taken to get, in cd/m². A
  // peak at or below SDR white needs no roll-off; one that is not a number
  // counts as the brightest PQ holds.
  explicit ToneCurve(double source_peak);

  // One pixel of PQ-coded BT.709 RGB to 8-bit SDR: the brightest component
  // sets how much the pixel is dimmed, and all three are dimmed alike, so
  // that hues stay. Any float is accepted; NaN counts as no light.
  void apply(float r, float g, float b, uint8_t& out_r, uint8_t& out_g, uint8_t& out_b) const;

 private:
  static constexpr size_t STEPS = 4096;

  static float lookup(const std::array<float, STEPS + 1>& table, float signal);
  uint8_t encode(float linear) const;

  std::array<float, STEPS + 1> linear_{};
  std::array<float, STEPS + 1> mapped_{};
  std::array<uint8_t, STEPS + 1> output_{};
};

}  // namespace vxapi::detail
