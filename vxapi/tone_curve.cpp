#include "tone_curve.h"

#include <algorithm>
#include <cmath>

namespace vxapi::detail {
namespace {

// The brightest PQ codes: what a peak that is not a number stands for.
constexpr double PQ_PEAK = 10000.0;

// SMPTE ST 2084 constants.
constexpr double M1 = 2610.0 / 16384.0, M2 = 2523.0 / 4096.0 * 128.0;
constexpr double C1 = 3424.0 / 4096.0, C2 = 2413.0 / 4096.0 * 32.0, C3 = 2392.0 / 4096.0 * 32.0;

// std::clamp passes NaN through; every value here must land in the range.
double unit(double value) { return value > 0 ? std::min(value, 1.0) : 0.0; }

double pq_signal(double nits) {
  const double y = std::pow(unit(nits / PQ_PEAK), M1);
  return std::pow((C1 + C2 * y) / (1.0 + C3 * y), M2);
}

// BT.2390's roll-off, in PQ signal: below the knee the signal passes as it
// is; above it a Hermite spline bends [knee, source peak] into [knee, target
// peak], so highlights keep their gradation instead of clipping. A source
// no brighter than the target has nothing to bend: its knee would sit at
// its peak and the spline span nothing (0 / 0).
double eetf(double signal, double source_peak, double target_peak) {
  const double source = pq_signal(source_peak);
  const double max_lum = pq_signal(target_peak) / source;
  const double knee = 1.5 * max_lum - 0.5;
  if (!(knee < 1.0)) return signal;
  const double e1 = signal / source;
  if (e1 < knee) return signal;
  const double t = (std::min(e1, 1.0) - knee) / (1.0 - knee);
  const double t2 = t * t, t3 = t2 * t;
  const double e2 = (2 * t3 - 3 * t2 + 1) * knee + (t3 - 2 * t2 + t) * (1 - knee) + (-2 * t3 + 3 * t2) * max_lum;
  return e2 * source;
}

// The BT.709 camera curve, as the SDR source of most HDR masters used it.
double bt709_signal(double linear) { return linear < 0.018 ? 4.5 * linear : 1.099 * std::pow(linear, 0.45) - 0.099; }

}  // namespace

double pq_nits(double signal) {
  const double e = std::pow(unit(signal), 1.0 / M2);
  return PQ_PEAK * std::pow(std::max(e - C1, 0.0) / (C2 - C3 * e), 1.0 / M1);
}

size_t table_index(double value, size_t last) {
  if (!(value > 0)) return 0;
  if (!(value < 1)) return last;
  return std::min(static_cast<size_t>(std::lround(value * static_cast<double>(last))), last);
}

ToneCurve::ToneCurve(double source_peak) {
  const double peak = std::isnan(source_peak) ? PQ_PEAK : std::clamp(source_peak, SDR_WHITE, PQ_PEAK);
  for (size_t i = 0; i <= STEPS; ++i) {
    const double signal = static_cast<double>(i) / STEPS;
    linear_[i] = static_cast<float>(pq_nits(signal) / SDR_WHITE);
    mapped_[i] = static_cast<float>(pq_nits(eetf(signal, peak, SDR_WHITE)) / SDR_WHITE);
  }
  for (size_t i = 0; i <= STEPS; ++i) {
    output_[i] = static_cast<uint8_t>(std::lround(255.0 * bt709_signal(static_cast<double>(i) / STEPS)));
  }
}

void ToneCurve::apply(float r, float g, float b, uint8_t& out_r, uint8_t& out_g, uint8_t& out_b) const {
  // std::max keeps whichever NaN comes first; one that is no light cannot
  // decide how bright the pixel is.
  const auto light = [](float value) { return value > 0 ? value : 0.0f; };
  r = light(r);
  g = light(g);
  b = light(b);
  const float brightest = std::max({r, g, b});
  const float level = lookup(linear_, brightest);
  const float ratio = level > 0 ? lookup(mapped_, brightest) / level : 0;
  out_r = encode(lookup(linear_, r) * ratio);
  out_g = encode(lookup(linear_, g) * ratio);
  out_b = encode(lookup(linear_, b) * ratio);
}

float ToneCurve::lookup(const std::array<float, STEPS + 1>& table, float signal) {
  const float position = static_cast<float>(unit(signal)) * STEPS;
  const auto index = std::min(static_cast<size_t>(position), STEPS - 1);
  const float fraction = position - static_cast<float>(index);
  return table[index] + (table[index + 1] - table[index]) * fraction;
}

uint8_t ToneCurve::encode(float linear) const { return output_[table_index(linear, STEPS)]; }

}  // namespace vxapi::detail
