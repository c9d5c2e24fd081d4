/*
 * Turns decoded transformation and effect messages into the plain values and bridge records the
 * renderer takes. default_transformation supplies the values used when a request has no
 * transformation. snapshot_values flattens one transformation and encodes its flip flags and alpha
 * mode as small codes through flip_code and alpha_code. convert_effects drops disabled effects and
 * converts each variable through convert_effect_variable, which picks a kind code and fills value
 * slots according to the variable's variant type. No function keeps state between calls.
 */
#include "transformation.h"

#include <type_traits>
#include <variant>

namespace pictory {

namespace data = proto::qk::data;
using pictory::bridge::EffectData;
using pictory::bridge::EffectVariableData;
using pictory::bridge::EffectVariableKind;

// Every field the snapshot reads is set explicitly, because a value-initialized Transformation
// yields width and height 0, position 0, alpha code 2 and no native rotation.
data::Transformation default_transformation() {
  data::Transformation t;
  t.position = -1.0f;
  t.rotation = 0;
  t.width = 480;
  t.height = 270;
  t.insets_top = t.insets_left = t.insets_right = t.insets_bottom = 0.0f;
  t.flip_horizontally = false;
  t.flip_vertically = false;
  t.alpha_type = data::AlphaMode::Straight;
  t.use_default_native_rotation = true;
  return t;
}

EffectVariableData convert_effect_variable(const data::EffectVariable& variable) {
  EffectVariableData out;
  out.name = variable.name;
  out.description = variable.description;
  // Sets the kind and only the first value slot; the other three slots keep the record's starting
  // values.
  const auto set = [&out](EffectVariableKind kind, float value) {
    out.kind = static_cast<std::uint8_t>(kind);
    out.value[0] = value;
  };
  std::visit(
      [&](const auto& typed) {
    using T = std::decay_t<decltype(typed)>;
    // Int and double values narrow to float, so 16777217 becomes 16777216; a direction passes its
    // enum's integer value, whether or not that value is named.
    if constexpr (std::is_same_v<T, data::EffectInt>) {
      set(EffectVariableKind::Int, static_cast<float>(typed.value));
    } else if constexpr (std::is_same_v<T, data::EffectFloat>) {
      set(EffectVariableKind::Float, typed.value);
    } else if constexpr (std::is_same_v<T, data::EffectColor>) {
      // A present colour fills all four slots in red, green, blue, alpha order; without one only
      // the kind is set, and no other field of the EffectColor is read.
      out.kind = static_cast<std::uint8_t>(EffectVariableKind::Color);
      if (typed.color) out.value = {typed.color->red, typed.color->green, typed.color->blue, typed.color->alpha};
    } else if constexpr (std::is_same_v<T, data::EffectDirection>) {
      set(EffectVariableKind::Direction, static_cast<float>(static_cast<std::int32_t>(typed.direction)));
    } else if constexpr (std::is_same_v<T, data::EffectDouble>) {
      set(EffectVariableKind::Double, static_cast<float>(typed.value));
    } else {
      set(EffectVariableKind::Int, 0.0f);  // a variable without a type
    }
      },
      variable.type);
  return out;
}

std::vector<EffectData> convert_effects(std::vector<data::Effect>&& effects) {
  std::vector<EffectData> out;
  for (auto& effect : effects) {
    // Disabled effects are skipped, so an output index need not match the input index.
    if (!effect.enabled) continue;
    // Strings are moved out of the input effect; a missing uuid becomes an empty string.
    EffectData converted{
        .name = std::move(effect.name),
        .render_id = std::move(effect.render_id),
        .uuid = effect.uuid ? std::move(effect.uuid->string) : std::string(),
        .behavior_description = std::move(effect.behavior_description),
        .category = std::move(effect.category),
        .variables = {},
    };
    converted.variables.reserve(effect.variables.size());
    for (const auto& variable : effect.variables) converted.variables.push_back(convert_effect_variable(variable));
    out.push_back(std::move(converted));
  }
  // Leaves the caller's vector empty rather than full of moved-from effects.
  effects.clear();
  return out;
}

std::uint8_t flip_code(bool flip_horizontally, bool flip_vertically) {
  // Horizontal adds 1 and vertical adds 2, so both flips give 3.
  return static_cast<std::uint8_t>((flip_horizontally ? 1 : 0) + (flip_vertically ? 2 : 0));
}

std::uint8_t alpha_code(data::AlphaMode alpha_type) {
  switch (alpha_type) {
    case data::AlphaMode::Straight: return 0;
    case data::AlphaMode::Premultiplied: return 1;
    // Any value except the two named modes maps to 2, including the message's zero value.
    default: return 2;
  }
}

// Copies the fields as they stand and reorders the insets to left, top, right, bottom; no defaults
// are filled in for an empty transformation.
SnapshotValues snapshot_values(const data::Transformation& t) {
  return SnapshotValues{
      .position = t.position,
      .width = t.width,
      .height = t.height,
      .insets = {.left = t.insets_left, .top = t.insets_top, .right = t.insets_right, .bottom = t.insets_bottom},
      .rotation = t.rotation,
      .use_default_native_rotation = t.use_default_native_rotation,
      .flip = flip_code(t.flip_horizontally, t.flip_vertically),
      .alpha = alpha_code(t.alpha_type),
  };
}

}  // namespace pictory
