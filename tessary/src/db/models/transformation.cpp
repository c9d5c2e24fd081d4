/*
 * Gives Transformation its JSON form through a record table of 16 fields and two local adapters:
 * one for the flip flags' text form, and one that lets the list kind read and write effects
 * through the shared effect forms. to_json and parse_transformation drive the table. A second
 * to_json and parse_effect handle a single Effect with the same reader and writer, so an effect
 * can be checked on its own.
 */
#include "tessary/db/models/transformation.h"

#include "effect_forms.h"
#include "record_table.h"

namespace tessary::db::models {
namespace {

// The flags' text form (see flip_mode.h).
struct FlipModeKind {
  // Checks the token kind first so that a non-string gets the typed message, for example 3 gives
  // "invalid type: integer `3`, expected a string value of `|` separated flags". A string that
  // parse_flip_mode rejects fails with that parser's own error text, and mode is changed only on
  // success.
  static bool read(JsonReader& r, FlipMode& mode) {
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
  // Writes the canonical text from write_flip_mode, so any accepted spelling, such as
  // "Horizontal|Vertical", comes back in one form.
  static void write(JsonWriter& w, FlipMode mode) { w.string(write_flip_mode(mode)); }
};

// Gives effects the same static read and write shape as FlipModeKind, so kind::List can take it as
// its element kind.
struct EffectKind {
  static bool read(JsonReader& r, proto::qk::data::Effect& effect) { return forms::read_effect(r, effect); }
  static void write(JsonWriter& w, const proto::qk::data::Effect& effect) { forms::write_effect(w, effect); }
};

}  // namespace

// Sixteen fields; the array form of a Transformation must have exactly this many elements.
template <>
struct forms::Record<Transformation> {
  using T = Transformation;
  static constexpr std::string_view name = "Transformation";
  // clang-format off
  static constexpr auto fields = std::make_tuple(
      field<kind::Uuid>("key", &T::key, REQUIRED),
      field<kind::List<EffectKind>>("effects", &T::effects, REQUIRED),
      field<kind::F64>("position", &T::position, REQUIRED),
      field<kind::Integer>("width", &T::width, REQUIRED),
      field<kind::Integer>("height", &T::height, REQUIRED),
      field<kind::Integer>("rotation", &T::rotation, REQUIRED),
      field<kind::F32>("insets_top", &T::insets_top, REQUIRED),
      field<kind::F32>("insets_left", &T::insets_left, REQUIRED),
      field<kind::F32>("insets_right", &T::insets_right, REQUIRED),
      field<kind::F32>("insets_bottom", &T::insets_bottom, REQUIRED),
      field<FlipModeKind>("flip_mode", &T::flip_mode, REQUIRED),
      field<kind::Enum<ALPHA_TYPE_NAMES>>("alpha_type", &T::alpha_type, REQUIRED),
      field<kind::Bool>("use_default_native_rotation", &T::use_default_native_rotation, REQUIRED),
      field<kind::Integer>("date_created", &T::date_created, REQUIRED),
      field<kind::Integer>("date_modified", &T::date_modified, REQUIRED),
      field<kind::Integer>("date_last_accessed", &T::date_last_accessed, REQUIRED));
  // clang-format on
};

std::string to_json(const Transformation& transformation) {
  // Allows 512 per effect on top of 512 for the fixed fields, since effects are the part that
  // grows with the data.
  JsonWriter w(512 + 512 * transformation.effects.size());
  forms::write_record(w, transformation);
  return w.take();
}

std::expected<Transformation, JsonError> parse_transformation(std::string_view json) {
  JsonReader reader(json);
  Transformation transformation;
  if (!forms::read_record(reader, transformation) || !reader.finish()) {
    return std::unexpected(reader.take_error());
  }
  return transformation;
}

// write_effect drives the writer directly with no record around it, so the text is a single effect
// object.
std::string to_json(const proto::qk::data::Effect& effect) {
  JsonWriter w(512);
  forms::write_effect(w, effect);
  return w.take();
}

std::expected<proto::qk::data::Effect, JsonError> parse_effect(std::string_view json) {
  JsonReader reader(json);
  proto::qk::data::Effect effect;
  if (!forms::read_effect(reader, effect) || !reader.finish()) {
    return std::unexpected(reader.take_error());
  }
  return effect;
}

}  // namespace tessary::db::models
