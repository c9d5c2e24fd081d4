#include "tessary/db/models/effect_forms.h"

#include <array>

#include "tessary/db/models/value_forms.h"

namespace tessary::db::models::forms {

using pb::qk::data::Color;
using pb::qk::data::Direction;
using pb::qk::data::Effect;
using pb::qk::data::EffectColor;
using pb::qk::data::EffectDirection;
using pb::qk::data::EffectDouble;
using pb::qk::data::EffectFloat;
using pb::qk::data::EffectInt;
using pb::qk::data::EffectVariable;
using EffectUuid = pb::qk::data::Uuid;

namespace {

template <std::size_t N>
constexpr StructShape shape(std::string_view expected, std::string_view expected_length,
                            const std::array<std::string_view, N>& keys, std::uint32_t required) {
  return StructShape{expected, expected_length, keys.data(), N, required};
}

constexpr std::array<std::string_view, 1> UUID_KEYS = {"string"};
constexpr StructShape UUID_SHAPE = shape("struct Uuid", "struct Uuid with 1 element", UUID_KEYS, 1);

constexpr std::array<std::string_view, 4> COLOR_KEYS = {"red", "green", "blue", "alpha"};
constexpr StructShape COLOR_SHAPE = shape("struct Color", "struct Color with 4 elements", COLOR_KEYS, 0b1111);

constexpr std::array<std::string_view, 4> NUMBER_KEYS = {"value", "default_value", "min", "max"};
constexpr StructShape INT_SHAPE = shape("struct EffectInt", "struct EffectInt with 4 elements", NUMBER_KEYS, 0b1111);
constexpr StructShape FLOAT_SHAPE =
    shape("struct EffectFloat", "struct EffectFloat with 4 elements", NUMBER_KEYS, 0b1111);
constexpr StructShape DOUBLE_SHAPE =
    shape("struct EffectDouble", "struct EffectDouble with 4 elements", NUMBER_KEYS, 0b1111);

constexpr std::array<std::string_view, 2> COLOR_VARIABLE_KEYS = {"color", "default_color"};
constexpr StructShape COLOR_VARIABLE_SHAPE =
    shape("struct EffectColor", "struct EffectColor with 2 elements", COLOR_VARIABLE_KEYS, 0);

constexpr std::array<std::string_view, 3> DIRECTION_KEYS = {"direction", "default_direction", "available_directions"};
constexpr StructShape DIRECTION_SHAPE =
    shape("struct EffectDirection", "struct EffectDirection with 3 elements", DIRECTION_KEYS, 0b111);

constexpr std::array<std::string_view, 3> VARIABLE_KEYS = {"name", "description", "type"};
constexpr StructShape VARIABLE_SHAPE =
    shape("struct EffectVariable", "struct EffectVariable with 3 elements", VARIABLE_KEYS, 0b011);

constexpr std::array<std::string_view, 7> EFFECT_KEYS = {
    "uuid", "enabled", "name", "render_id", "behavior_description", "category", "variables"};
constexpr StructShape EFFECT_SHAPE = shape("struct Effect", "struct Effect with 7 elements", EFFECT_KEYS, 0b1111110);

// The member names of the tagged "type", in the order of the variant's
// alternatives after "no type".
constexpr std::array<std::string_view, 5> TYPE_NAMES = {"Int", "Float", "Color", "Direction", "Double"};

bool read_color(JsonReader& r, Color& c) {
  float* fields[] = {&c.red, &c.green, &c.blue, &c.alpha};
  return read_struct(r, COLOR_SHAPE, [&](std::size_t i) { return read_f32(r, *fields[i]); });
}

bool read_int(JsonReader& r, EffectInt& v) {
  std::int32_t* fields[] = {&v.value, &v.default_value, &v.min, &v.max};
  return read_struct(r, INT_SHAPE, [&](std::size_t i) { return read_integer(r, *fields[i], "i32"); });
}

bool read_float(JsonReader& r, EffectFloat& v) {
  float* fields[] = {&v.value, &v.default_value, &v.min, &v.max};
  return read_struct(r, FLOAT_SHAPE, [&](std::size_t i) { return read_f32(r, *fields[i]); });
}

bool read_double(JsonReader& r, EffectDouble& v) {
  double* fields[] = {&v.value, &v.default_value, &v.min, &v.max};
  return read_struct(r, DOUBLE_SHAPE, [&](std::size_t i) { return read_f64(r, *fields[i]); });
}

bool read_color_variable(JsonReader& r, EffectColor& v) {
  std::optional<Color>* fields[] = {&v.color, &v.default_color};
  return read_struct(r, COLOR_VARIABLE_SHAPE, [&](std::size_t i) {
    return read_optional(r, *fields[i], [&](Color& c) { return read_color(r, c); });
  });
}

bool read_direction_variable(JsonReader& r, EffectDirection& v) {
  return read_struct(r, DIRECTION_SHAPE, [&](std::size_t i) {
    if (i == 2) return read_integer(r, v.available_directions, "u32");
    std::int32_t number = 0;
    if (!read_integer(r, number, "i32")) return false;
    (i == 0 ? v.direction : v.default_direction) = static_cast<Direction>(number);
    return true;
  });
}

template <class Kind, class ReadKind>
bool read_kind(JsonReader& r, EffectVariable::Type& type, ReadKind read) {
  Kind value{};
  if (!read(r, value)) return false;
  type = std::move(value);
  return true;
}

// null, or an object whose one key names the kind and holds its record.
bool read_variable_type(JsonReader& r, EffectVariable::Type& type) {
  switch (r.peek()) {
    case JsonToken::Null: type = std::monostate{}; return r.read_null();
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
      if (!r.begin_variant(name)) return false;
      const std::size_t kind = find_name(TYPE_NAMES, name);
      if (kind == TYPE_NAMES.size()) return fail_unknown_variant(r, name, TYPE_NAMES.data(), TYPE_NAMES.size());
      if (!r.variant_colon()) return false;
      bool ok = false;
      switch (kind) {
        case 0: ok = read_kind<EffectInt>(r, type, read_int); break;
        case 1: ok = read_kind<EffectFloat>(r, type, read_float); break;
        case 2: ok = read_kind<EffectColor>(r, type, read_color_variable); break;
        case 3: ok = read_kind<EffectDirection>(r, type, read_direction_variable); break;
        default: ok = read_kind<EffectDouble>(r, type, read_double); break;
      }
      if (!ok) return false;
      return r.end_variant();
    }
    case JsonToken::End: return r.fail("EOF while parsing a value");
    default: return r.fail("expected value");
  }
}

bool read_variable(JsonReader& r, EffectVariable& v) {
  return read_struct(r, VARIABLE_SHAPE, [&](std::size_t i) {
    switch (i) {
      case 0: return read_text(r, v.name, "a string");
      case 1: return read_text(r, v.description, "a string");
      default: return read_variable_type(r, v.type);
    }
  });
}

void write_color(JsonWriter& w, const Color& c) {
  w.raw("{\"red\":");
  w.f32(c.red);
  w.raw(",\"green\":");
  w.f32(c.green);
  w.raw(",\"blue\":");
  w.f32(c.blue);
  w.raw(",\"alpha\":");
  w.f32(c.alpha);
  w.raw('}');
}

template <class Number, class WriteNumber>
void write_numbers(JsonWriter& w, const Number& v, WriteNumber write) {
  w.raw("{\"value\":");
  write(v.value);
  w.raw(",\"default_value\":");
  write(v.default_value);
  w.raw(",\"min\":");
  write(v.min);
  w.raw(",\"max\":");
  write(v.max);
  w.raw('}');
}

// Each kind of value is written as an object of one entry named after the
// kind; no value at all is null.
struct VariableTypeWriter {
  JsonWriter& w;

  void operator()(const std::monostate&) const { w.null(); }
  void operator()(const EffectInt& numbers) const {
    w.raw("{\"Int\":");
    write_numbers(w, numbers, [&](std::int32_t x) { w.i64(x); });
    w.raw('}');
  }
  void operator()(const EffectFloat& numbers) const {
    w.raw("{\"Float\":");
    write_numbers(w, numbers, [&](float x) { w.f32(x); });
    w.raw('}');
  }
  void operator()(const EffectColor& color) const {
    w.raw("{\"Color\":{\"color\":");
    write_optional(w, color.color, [&](const Color& c) { write_color(w, c); });
    w.raw(",\"default_color\":");
    write_optional(w, color.default_color, [&](const Color& c) { write_color(w, c); });
    w.raw("}}");
  }
  void operator()(const EffectDirection& direction) const {
    w.raw("{\"Direction\":{\"direction\":");
    w.i64(static_cast<std::int32_t>(direction.direction));
    w.raw(",\"default_direction\":");
    w.i64(static_cast<std::int32_t>(direction.default_direction));
    w.raw(",\"available_directions\":");
    w.u64(direction.available_directions);
    w.raw("}}");
  }
  void operator()(const EffectDouble& numbers) const {
    w.raw("{\"Double\":");
    write_numbers(w, numbers, [&](double x) { w.f64(x); });
    w.raw('}');
  }
};

void write_variable_type(JsonWriter& w, const EffectVariable::Type& type) { std::visit(VariableTypeWriter{w}, type); }

}  // namespace

bool read_effect(JsonReader& r, Effect& e) {
  return read_struct(r, EFFECT_SHAPE, [&](std::size_t i) {
    switch (i) {
      case 0:
        return read_optional(r, e.uuid, [&](EffectUuid& u) {
          return read_struct(r, UUID_SHAPE, [&](std::size_t) { return read_text(r, u.string, "a string"); });
        });
      case 1: return read_bool(r, e.enabled);
      case 2: return read_text(r, e.name, "a string");
      case 3: return read_text(r, e.render_id, "a string");
      case 4: return read_text(r, e.behavior_description, "a string");
      case 5: return read_text(r, e.category, "a string");
      default: return read_list(r, e.variables, [&](EffectVariable& v) { return read_variable(r, v); });
    }
  });
}

void write_effect(JsonWriter& w, const Effect& e) {
  w.raw("{\"uuid\":");
  write_optional(w, e.uuid, [&](const EffectUuid& u) {
    w.raw("{\"string\":");
    w.string(u.string);
    w.raw('}');
  });
  w.raw(",\"enabled\":");
  w.boolean(e.enabled);
  w.raw(",\"name\":");
  w.string(e.name);
  w.raw(",\"render_id\":");
  w.string(e.render_id);
  w.raw(",\"behavior_description\":");
  w.string(e.behavior_description);
  w.raw(",\"category\":");
  w.string(e.category);
  w.raw(",\"variables\":[");
  for (std::size_t i = 0; i < e.variables.size(); ++i) {
    const EffectVariable& v = e.variables[i];
    if (i > 0) w.raw(',');
    w.raw("{\"name\":");
    w.string(v.name);
    w.raw(",\"description\":");
    w.string(v.description);
    w.raw(",\"type\":");
    write_variable_type(w, v.type);
    w.raw('}');
  }
  w.raw("]}");
}

}  // namespace tessary::db::models::forms
