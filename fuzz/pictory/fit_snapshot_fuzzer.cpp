// Fits any media size, turn and insets (any float, NaN and infinities
// included) into any requested size. A fit that succeeds never exceeds the
// requested area, and a request for pixels gets at least one on each side.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bridge/fit.h"

namespace {

using namespace pictory::bridge;

// Any bit pattern: NaN, infinities and subnormals come as often as numbers.
float any_float(FuzzedDataProvider& input) {
  const auto bits = input.ConsumeIntegral<std::uint32_t>();
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const auto native_width = input.ConsumeIntegral<std::uint32_t>();
  const auto native_height = input.ConsumeIntegral<std::uint32_t>();
  static constexpr std::int32_t TURNS[] = {0, 90, 180, 270};
  const std::int32_t rotation =
      input.ConsumeBool() ? input.PickValueInArray(TURNS) : input.ConsumeIntegral<std::int32_t>();
  Insets insets;
  insets.left = any_float(input);
  insets.top = any_float(input);
  insets.right = any_float(input);
  insets.bottom = any_float(input);
  const auto width = input.ConsumeIntegral<std::uint32_t>();
  const auto height = input.ConsumeIntegral<std::uint32_t>();

  const auto fitted = fit_snapshot_size(native_width, native_height, rotation, insets, width, height);
  if (!fitted) return 0;
  const bool nothing_asked = width == 0 || height == 0;
  const auto area = static_cast<std::uint64_t>(static_cast<std::uint32_t>(fitted->width)) *
                    static_cast<std::uint32_t>(fitted->height);
  if (fitted->width < 0 || fitted->height < 0 || area > std::uint64_t{width} * height ||
      (!nothing_asked && (fitted->width == 0 || fitted->height == 0))) {
    std::fprintf(stderr, "%ux%u turned %d into %ux%u gave %dx%d\n", native_width, native_height, rotation, width,
                 height, fitted->width, fitted->height);
    std::abort();
  }
  return 0;
}
