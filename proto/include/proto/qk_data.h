// Rendering descriptions (package qk.data): how one snapshot of a media file
// is rendered. Plain value records; encode, decode and debug text come from
// <proto/codec.h> and <proto/debug_text.h>. Safe to copy between threads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace proto::qk::data {

// Enum fields hold any 32-bit value; unnamed values pass through unchanged.
enum class AlphaMode : std::int32_t { Unknown = 0, Straight = 1, Premultiplied = 2 };

enum class Direction : std::int32_t {
  None = 0,
  TopLeft = 1,
  Top = 2,
  TopRight = 4,
  Left = 8,
  Center = 16,
  Right = 32,
  BottomLeft = 64,
  Bottom = 128,
  BottomRight = 256,
};

struct Uuid {
  std::string string{};  // free text, never parsed
  bool operator==(const Uuid&) const = default;
};

struct Color {
  float red = 0;
  float green = 0;
  float blue = 0;
  float alpha = 0;
  bool operator==(const Color&) const = default;
};

struct EffectInt {
  std::int32_t value = 0;
  std::int32_t default_value = 0;
  std::int32_t min = 0;
  std::int32_t max = 0;
  bool operator==(const EffectInt&) const = default;
};

struct EffectFloat {
  float value = 0;
  float default_value = 0;
  float min = 0;
  float max = 0;
  bool operator==(const EffectFloat&) const = default;
};

struct EffectDouble {
  double value = 0;
  double default_value = 0;
  double min = 0;
  double max = 0;
  bool operator==(const EffectDouble&) const = default;
};

struct EffectColor {
  std::optional<Color> color{};
  std::optional<Color> default_color{};
  bool operator==(const EffectColor&) const = default;
};

struct EffectDirection {
  Direction direction = Direction::None;
  Direction default_direction = Direction::None;
  std::uint32_t available_directions = 0;  // bitwise or of Direction values
  bool operator==(const EffectDirection&) const = default;
};

struct EffectVariable {
  // The oneof `type`; monostate is a variable without a type. Alternatives in
  // the order Int, Float, Color, Direction, Double.
  using Type = std::variant<std::monostate, EffectInt, EffectFloat, EffectColor, EffectDirection, EffectDouble>;

  std::string name{};
  std::string description{};
  Type type{};
  bool operator==(const EffectVariable&) const = default;
};

struct Effect {
  std::optional<Uuid> uuid{};
  bool enabled = false;
  std::string name{};
  std::string render_id{};
  std::string behavior_description{};
  std::string category{};
  std::vector<EffectVariable> variables{};
  bool operator==(const Effect&) const = default;
};

struct Transformation {
  std::vector<Effect> effects{};
  float position = 0;
  std::int32_t rotation = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  float insets_top = 0;
  float insets_left = 0;
  float insets_right = 0;
  float insets_bottom = 0;
  bool flip_horizontally = false;
  bool flip_vertically = false;
  AlphaMode alpha_type = AlphaMode::Unknown;
  bool use_default_native_rotation = false;
  bool operator==(const Transformation&) const = default;
};

}  // namespace proto::qk::data
