/*
 * Gives each effect message a JSON record table, so the generic read_record and write_record can
 * handle Effect and everything nested in it: an optional Uuid, a list of EffectVariable records,
 * their number, color and direction kinds, and Color. A variable's "type" is tagged: null for no
 * type, or an object whose single key names the alternative and holds its record. VariableTypeKind
 * reads that form by looking up the key in TYPE_NAMES and calling the matching reader, and writes
 * it with key texts built in advance.
 */
#include "effect_forms.h"

#include <array>

#include "record_table.h"

namespace tessary::db::models::forms {

using proto::qk::data::Color;
using proto::qk::data::Effect;
using proto::qk::data::EffectColor;
using proto::qk::data::EffectDirection;
using proto::qk::data::EffectDouble;
using proto::qk::data::EffectFloat;
using proto::qk::data::EffectInt;
using proto::qk::data::EffectVariable;
using EffectUuid = proto::qk::data::Uuid;

template <>
struct Record<EffectUuid> {
  static constexpr std::string_view name = "Uuid";
  static constexpr auto fields = std::make_tuple(field<kind::Text>("string", &EffectUuid::string, REQUIRED));
};

template <>
struct Record<Color> {
  using T = Color;
  static constexpr std::string_view name = "Color";
  // clang-format off
  static constexpr auto fields = std::make_tuple(
      field<kind::F32>("red", &T::red, REQUIRED),
      field<kind::F32>("green", &T::green, REQUIRED),
      field<kind::F32>("blue", &T::blue, REQUIRED),
      field<kind::F32>("alpha", &T::alpha, REQUIRED));
  // clang-format on
};

// The three number variables share their keys; the member types give the kind
// of number.
template <class T, class Kind>
struct NumberRecord {
  // clang-format off
  static constexpr auto fields = std::make_tuple(
      field<Kind>("value", &T::value, REQUIRED),
      field<Kind>("default_value", &T::default_value, REQUIRED),
      field<Kind>("min", &T::min, REQUIRED),
      field<Kind>("max", &T::max, REQUIRED));
  // clang-format on
};

// The three number records differ only in the kind used for their four fields: integer, 32-bit
// float or 64-bit float.
template <>
struct Record<EffectInt> : NumberRecord<EffectInt, kind::Integer> {
  static constexpr std::string_view name = "EffectInt";
};

template <>
struct Record<EffectFloat> : NumberRecord<EffectFloat, kind::F32> {
  static constexpr std::string_view name = "EffectFloat";
};

template <>
struct Record<EffectDouble> : NumberRecord<EffectDouble, kind::F64> {
  static constexpr std::string_view name = "EffectDouble";
};

template <>
struct Record<EffectColor> {
  using T = EffectColor;
  static constexpr std::string_view name = "EffectColor";
  // clang-format off
  static constexpr auto fields = std::make_tuple(
      field<kind::Nested>("color", &T::color, OPTIONAL),
      field<kind::Nested>("default_color", &T::default_color, OPTIONAL));
  // clang-format on
};

template <>
struct Record<EffectDirection> {
  using T = EffectDirection;
  static constexpr std::string_view name = "EffectDirection";
  // clang-format off
  static constexpr auto fields = std::make_tuple(
      field<kind::EnumNumber>("direction", &T::direction, REQUIRED),
      field<kind::EnumNumber>("default_direction", &T::default_direction, REQUIRED),
      field<kind::Integer>("available_directions", &T::available_directions, REQUIRED));
  // clang-format on
};

namespace {

// The member names of the tagged "type", in the order of the variant's
// alternatives after "no type".
constexpr std::array<std::string_view, 5> TYPE_NAMES = {"Int", "Float", "Color", "Direction", "Double"};
// Index 0 of the variant is monostate, so the names sit one place behind the alternatives. Only
// the count is checked here; the order of the names must be kept in step with the variant by hand.
static_assert(std::variant_size_v<EffectVariable::Type> == TYPE_NAMES.size() + 1);

// Reads into a fresh value and assigns only on success, so a failed read leaves `type` as it was.
template <class Alternative>
bool read_alternative(JsonReader& r, EffectVariable::Type& type) {
  Alternative value{};
  if (!read_record(r, value)) return false;
  type = std::move(value);
  return true;
}

// One reader per entry of TYPE_NAMES.
constexpr auto ALTERNATIVE_READERS = []<std::size_t... I>(std::index_sequence<I...>) {
  return std::array<bool (*)(JsonReader&, EffectVariable::Type&), sizeof...(I)>{
      &read_alternative<std::variant_alternative_t<I + 1, EffectVariable::Type>>...};
}
(std::make_index_sequence<TYPE_NAMES.size()>{});

// The text before each alternative's record: `"Int":` and so on.
constexpr auto TYPE_KEYS = []<std::size_t... I>(std::index_sequence<I...>) {
  // Built once as a constant, so writing a type never formats its key again.
  return std::array<KeyText, sizeof...(I)>{KeyText(TYPE_NAMES[I])...};
}
(std::make_index_sequence<TYPE_NAMES.size()>{});

// null, or an object whose one key names the kind and holds its record.
struct VariableTypeKind {
  static bool read(JsonReader& r, EffectVariable::Type& type) {
    // Chooses a branch from the next token before reading it.
    switch (r.peek()) {
      case JsonToken::Null: type = std::monostate{}; return r.read_null();
      // A bare string is always refused. An unknown name gets the unknown-variant error with the
      // list of known names; a known one gets the message that a record is needed.
      case JsonToken::String: {
        std::string_view name;
        if (!r.read_string(name)) return false;
        if (find_name(TYPE_NAMES, name) == TYPE_NAMES.size()) {
          return fail_unknown_variant(r, name, TYPE_NAMES.data(), TYPE_NAMES.size());
        }
        return r.fail("invalid type: unit variant, expected newtype variant");
      }
      case JsonToken::Object: {
        std::string_view name;
        // The object is read in steps: its key, the colon, the alternative's record, then the end
        // of the object. Any step that fails stops the read.
        if (!r.begin_variant(name)) return false;
        const std::size_t kind = find_name(TYPE_NAMES, name);
        // An unknown name fails before the colon is read.
        if (kind == TYPE_NAMES.size()) return fail_unknown_variant(r, name, TYPE_NAMES.data(), TYPE_NAMES.size());
        if (!r.variant_colon()) return false;
        // kind follows TYPE_NAMES' order, so the reader fills the matching alternative.
        if (!ALTERNATIVE_READERS[kind](r, type)) return false;
        return r.end_variant();
      }
      // The end of input gets its own message, separate from any other unexpected token.
      case JsonToken::End: return r.fail("EOF while parsing a value");
      default: return r.fail("expected value");
    }
  }

  static void write(JsonWriter& w, const EffectVariable::Type& type) {
    std::visit(
        [&]<class Alternative>(const Alternative& value) {
      // monostate is written as null, which is the form the Null branch of read accepts.
      if constexpr (std::is_same_v<Alternative, std::monostate>) {
        w.null();
      } else {
        w.raw('{');
        // index() - 1 turns the alternative back into its TYPE_NAMES entry. The comma is left off
        // because this key opens the object.
        w.raw(TYPE_KEYS[type.index() - 1].without_comma());
        write_record(w, value);
        w.raw('}');
      }
        },
        type);
  }
};

}  // namespace

template <>
struct Record<EffectVariable> {
  using T = EffectVariable;
  static constexpr std::string_view name = "EffectVariable";
  // A variable without a value may leave "type" out.
  // clang-format off
  static constexpr auto fields = std::make_tuple(
      field<kind::Text>("name", &T::name, REQUIRED),
      field<kind::Text>("description", &T::description, REQUIRED),
      field<VariableTypeKind>("type", &T::type, OPTIONAL));
  // clang-format on
};

template <>
struct Record<Effect> {
  using T = Effect;
  static constexpr std::string_view name = "Effect";
  // clang-format off
  static constexpr auto fields = std::make_tuple(
      field<kind::Nested>("uuid", &T::uuid, OPTIONAL),
      field<kind::Bool>("enabled", &T::enabled, REQUIRED),
      field<kind::Text>("name", &T::name, REQUIRED),
      field<kind::Text>("render_id", &T::render_id, REQUIRED),
      field<kind::Text>("behavior_description", &T::behavior_description, REQUIRED),
      field<kind::Text>("category", &T::category, REQUIRED),
      field<kind::List<kind::Nested>>("variables", &T::variables, REQUIRED));
  // clang-format on
};

// Both go through the Effect table, which reaches the Uuid, variable and kind tables above through
// its nested fields.
bool read_effect(JsonReader& r, Effect& e) { return read_record(r, e); }

void write_effect(JsonWriter& w, const Effect& e) { write_record(w, e); }

}  // namespace tessary::db::models::forms
