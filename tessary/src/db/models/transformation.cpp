#include "tessary/db/models/transformation.h"

#include <array>

#include "tessary/db/models/effect_forms.h"
#include "tessary/db/models/value_forms.h"

namespace tessary::db::models {
namespace {

constexpr std::array<std::string_view, 16> KEYS = {"key",
                                                   "effects",
                                                   "position",
                                                   "width",
                                                   "height",
                                                   "rotation",
                                                   "insets_top",
                                                   "insets_left",
                                                   "insets_right",
                                                   "insets_bottom",
                                                   "flip_mode",
                                                   "alpha_type",
                                                   "use_default_native_rotation",
                                                   "date_created",
                                                   "date_modified",
                                                   "date_last_accessed"};

constexpr forms::StructShape SHAPE = {"struct Transformation", "struct Transformation with 16 elements", KEYS.data(),
                                      KEYS.size(), 0xFFFF};

bool read_flip_mode(JsonReader& r, FlipMode& mode) {
  if (r.peek() != JsonToken::String) {
    return r.fail_invalid_type("a string value of `|` separated flags");
  }
  std::string_view text;
  if (!r.read_string(text)) return false;
  const auto parsed = parse_flip_mode(text);
  if (!parsed) return r.fail(to_string(parsed.error()));
  mode = *parsed;
  return true;
}

bool read_field(JsonReader& r, Transformation& t, std::size_t index) {
  using namespace forms;
  switch (index) {
    case 0: return read_uuid(r, t.key);
    case 1: return read_list(r, t.effects, [&](pb::qk::data::Effect& e) { return read_effect(r, e); });
    case 2: return read_f64(r, t.position);
    case 3: return read_integer(r, t.width, "u32");
    case 4: return read_integer(r, t.height, "u32");
    case 5: return read_integer(r, t.rotation, "i32");
    case 6: return read_f32(r, t.insets_top);
    case 7: return read_f32(r, t.insets_left);
    case 8: return read_f32(r, t.insets_right);
    case 9: return read_f32(r, t.insets_bottom);
    case 10: return read_flip_mode(r, t.flip_mode);
    case 11: return read_enum(r, t.alpha_type, ALPHA_TYPE_NAMES);
    case 12: return forms::read_bool(r, t.use_default_native_rotation);
    case 13: return read_integer(r, t.date_created, "u64");
    case 14: return read_integer(r, t.date_modified, "u64");
    default: return read_integer(r, t.date_last_accessed, "u64");
  }
}

}  // namespace

std::string to_json(const Transformation& t) {
  JsonWriter w(512 + 512 * t.effects.size());
  w.raw("{\"key\":");
  w.uuid(t.key);
  w.raw(",\"effects\":[");
  for (std::size_t i = 0; i < t.effects.size(); ++i) {
    if (i > 0) w.raw(',');
    forms::write_effect(w, t.effects[i]);
  }
  w.raw("],\"position\":");
  w.f64(t.position);
  w.raw(",\"width\":");
  w.u64(t.width);
  w.raw(",\"height\":");
  w.u64(t.height);
  w.raw(",\"rotation\":");
  w.i64(t.rotation);
  w.raw(",\"insets_top\":");
  w.f32(t.insets_top);
  w.raw(",\"insets_left\":");
  w.f32(t.insets_left);
  w.raw(",\"insets_right\":");
  w.f32(t.insets_right);
  w.raw(",\"insets_bottom\":");
  w.f32(t.insets_bottom);
  w.raw(",\"flip_mode\":");
  w.string(write_flip_mode(t.flip_mode));
  w.raw(",\"alpha_type\":");
  w.string(name_of(t.alpha_type));
  w.raw(",\"use_default_native_rotation\":");
  w.boolean(t.use_default_native_rotation);
  w.raw(",\"date_created\":");
  w.u64(t.date_created);
  w.raw(",\"date_modified\":");
  w.u64(t.date_modified);
  w.raw(",\"date_last_accessed\":");
  w.u64(t.date_last_accessed);
  w.raw('}');
  return w.take();
}

std::expected<Transformation, JsonError> parse_transformation(std::string_view json) {
  JsonReader reader(json);
  Transformation transformation;
  if (!forms::read_struct(reader, SHAPE, [&](std::size_t i) { return read_field(reader, transformation, i); }) ||
      !reader.finish()) {
    return std::unexpected(reader.take_error());
  }
  return transformation;
}

std::string to_json(const pb::qk::data::Effect& effect) {
  JsonWriter w(512);
  forms::write_effect(w, effect);
  return w.take();
}

std::expected<pb::qk::data::Effect, JsonError> parse_effect(std::string_view json) {
  JsonReader reader(json);
  pb::qk::data::Effect effect;
  if (!forms::read_effect(reader, effect) || !reader.finish()) {
    return std::unexpected(reader.take_error());
  }
  return effect;
}

}  // namespace tessary::db::models
