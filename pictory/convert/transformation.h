#pragma once
// Turns a decoded request's transformation into the renderer's arguments.
// Pure; called on the request loop's thread.

#include "proto/qk_data.h"

#include <cstdint>
#include <vector>

#include "bridge/records.h"

namespace pictory {

// The transformation used when a request carries none: 480 × 270 at the
// library's default frame (-1.0), straight alpha, the media's own rotation.
proto::qk::data::Transformation default_transformation();

// The enabled effects, in order, as bridge records.
std::vector<pictory::bridge::EffectData> convert_effects(std::vector<proto::qk::data::Effect>&& effects);

pictory::bridge::EffectVariableData convert_effect_variable(const proto::qk::data::EffectVariable& variable);

// 1 for a horizontal flip plus 2 for a vertical one.
std::uint8_t flip_code(bool flip_horizontally, bool flip_vertically);

// Straight → 0, Premultiplied → 1, Unknown and any unnamed value → 2 (opaque).
std::uint8_t alpha_code(proto::qk::data::AlphaMode alpha_type);

// What the loop hands to take_snapshot besides the path and the effects.
struct SnapshotValues {
  float position = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  pictory::bridge::Insets insets;  // left, top, right, bottom
  std::int32_t rotation = 0;
  bool use_default_native_rotation = false;
  std::uint8_t flip = 0;
  std::uint8_t alpha = 0;
};

SnapshotValues snapshot_values(const proto::qk::data::Transformation& transformation);

}  // namespace pictory
