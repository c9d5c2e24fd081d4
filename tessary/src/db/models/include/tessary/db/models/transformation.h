#pragma once
// The stored `Transformation`: how a snapshot of an asset is rendered, with
// its effects in the `qk.data` message types. A JSON object of 16 keys, all
// required. Reading and writing are pure; any thread.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "proto/qk_data.h"

#include "tessary/db/models/enums.h"
#include "tessary/db/models/flip_mode.h"
#include "tessary/db/models/json_error.h"
#include "tessary/db/models/uuid.h"

namespace tessary::db::models {

struct Transformation {
  Uuid key;
  std::vector<proto::qk::data::Effect> effects;
  // Stored as f64; the message narrows it to f32.
  double position = 0.0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::int32_t rotation = 0;
  float insets_top = 0.0f;
  float insets_left = 0.0f;
  float insets_right = 0.0f;
  float insets_bottom = 0.0f;
  FlipMode flip_mode;
  AlphaType alpha_type = AlphaType::Straight;
  bool use_default_native_rotation = false;
  std::uint64_t date_created = 0;
  std::uint64_t date_modified = 0;
  std::uint64_t date_last_accessed = 0;

  friend bool operator==(const Transformation&, const Transformation&) = default;
};

// Never fails: texts come from JSON or messages, both UTF-8.
std::string to_json(const Transformation& transformation);
std::expected<Transformation, JsonError> parse_transformation(std::string_view json);

// The rendering descriptions on their own, in the same JSON forms as inside a
// transformation.
std::string to_json(const proto::qk::data::Effect& effect);
std::expected<proto::qk::data::Effect, JsonError> parse_effect(std::string_view json);

}  // namespace tessary::db::models
