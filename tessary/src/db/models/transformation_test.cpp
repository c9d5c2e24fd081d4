/*
 * Tests the Transformation and Effect JSON forms through text built by two helpers.
 * transformation_text fills all 16 keys with valid values and lets a test splice in its own
 * effects, position, flip_mode, insets_top or alpha_type; effect_text wraps one variable type in a
 * complete effect. Accepted input must be written back in a canonical form that parses to the same
 * value, and rejected input must fail with an exact error message.
 */
#include "tessary/db/models/transformation.h"

#include <gtest/gtest.h>

namespace tessary::db::models {
namespace {

using namespace proto::qk::data;

// Includes its own quotes so it can be spliced in directly as a JSON string value or array
// element.
constexpr std::string_view KEY = "\"6f1c2b4e-8d3a-4c57-9e21-0b7a5d93c4f8\"";

// A stored transformation with the given effects and the given value for one
// of the later keys (spliced in place of the default).
std::string transformation_text(std::string_view effects, std::string_view position = "2",
                                std::string_view flip_mode = "\"Horizontal|Vertical\"",
                                std::string_view insets_top = "1e-7",
                                std::string_view alpha_type = "{\"Disabled\":null}") {
  // The defaults make a valid record, so each case changes only the value it is about.
  return "{\"key\":" + std::string(KEY) + ",\"effects\":" + std::string(effects) +
         ",\"position\":" + std::string(position) +
         ",\"width\":480,\"height\":270,\"rotation\":-90,\"insets_top\":" + std::string(insets_top) +
         ",\"insets_left\":0,\"insets_right\":0.5,\"insets_bottom\":0,\"flip_mode\":" + std::string(flip_mode) +
         ",\"alpha_type\":" + std::string(alpha_type) +
         ",\"use_default_native_rotation\":true,\"date_created\":1,\"date_modified\":2,"
         "\"date_last_accessed\":3}";
}

std::string effect_text(std::string_view type) {
  // Exactly one variable, whose type is the spliced text; the rest of the effect is fixed and
  // valid.
  return "{\"uuid\":{\"string\":\"fx-1\"},\"enabled\":true,\"name\":\"Blur\",\"render_id\":\"r\","
         "\"behavior_description\":\"\",\"category\":\"c\",\"variables\":[{\"name\":\"v\","
         "\"description\":\"\",\"type\":" +
         std::string(type) + "}]}";
}

// Several normalisations at once: integer text in float fields gains ".0" (2 becomes 2.0), 1e-7
// keeps its exponent form, the flags "Horizontal|Vertical" come back as "Vertical | Horizontal",
// and alpha_type read as the object {"Disabled":null} is written as the bare string.
TEST(transformation, writes_all_16_keys_with_effects_flags_and_float_notations) {
  const auto read = parse_transformation(transformation_text(
      "[" + effect_text("{\"Float\":{\"value\":0.5,\"default_value\":1,\"min\":0,\"max\":1}}") + "]"));
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(to_json(*read),
            "{\"key\":\"6f1c2b4e-8d3a-4c57-9e21-0b7a5d93c4f8\",\"effects\":[{\"uuid\":{\"string\":"
            "\"fx-1\"},\"enabled\":true,\"name\":\"Blur\",\"render_id\":\"r\","
            "\"behavior_description\":\"\",\"category\":\"c\",\"variables\":[{\"name\":\"v\","
            "\"description\":\"\",\"type\":{\"Float\":{\"value\":0.5,\"default_value\":1.0,"
            "\"min\":0.0,\"max\":1.0}}}]}],\"position\":2.0,\"width\":480,\"height\":270,"
            "\"rotation\":-90,\"insets_top\":1e-7,\"insets_left\":0.0,\"insets_right\":0.5,"
            "\"insets_bottom\":0.0,\"flip_mode\":\"Vertical | Horizontal\",\"alpha_type\":"
            "\"Disabled\",\"use_default_native_rotation\":true,\"date_created\":1,"
            "\"date_modified\":2,\"date_last_accessed\":3}");
  EXPECT_EQ(read->alpha_type, AlphaType::Disabled);
  // Both flags set give bits() of 3.
  EXPECT_EQ(read->flip_mode.bits(), 3u);
  // The canonical text parses back to the record that produced it.
  EXPECT_EQ(parse_transformation(to_json(*read)), read);
}

TEST(transformation, positions_and_flip_texts_are_written_back_in_canonical_form) {
  struct Case {
    std::string_view position;
    std::string_view flip_mode;
    std::string_view position_written;
    std::string_view flip_written;
  };
  // Empty and blank flag texts, and "None", all mean no flags, and "Both" means both named flags.
  // 123456789012345678 has no exact f64 and comes back as the nearest double,
  // 1.2345678901234568e17. For "0x1f" the two low bits (0x3) are written by name and the rest,
  // 0x1f & ~0x3 = 0x1c, in hex.
  const Case cases[] = {
      {"2", "\"\"", "\"position\":2.0,", "\"flip_mode\":\"\","},
      {"1e20", "\"  \"", "\"position\":1e20,", "\"flip_mode\":\"\","},
      {"0.1", "\"Both\"", "\"position\":0.1,", "\"flip_mode\":\"Vertical | Horizontal\","},
      {"-1", "\"None\"", "\"position\":-1.0,", "\"flip_mode\":\"\","},
      {"123456789012345678", "\"0x1f\"", "\"position\":1.2345678901234568e17,",
       "\"flip_mode\":\"Vertical | Horizontal | 0x1c\","},
  };
  for (const Case& c : cases) {
    const auto read = parse_transformation(transformation_text("[]", c.position, c.flip_mode));
    ASSERT_TRUE(read) << c.position << " " << c.flip_mode << ": " << read.error().message;
    const std::string json = to_json(*read);
    EXPECT_NE(json.find(c.position_written), std::string::npos) << json;
    EXPECT_NE(json.find(c.flip_written), std::string::npos) << json;
  }
}

TEST(transformation, refuses_bad_flags_alpha_types_lists_and_required_floats) {
  struct Case {
    std::string text;
    std::string_view error;
  };
  // Flag names are case-sensitive and the hex prefix must be a lowercase 0x, so "0X1" counts as an
  // unknown name. "0x" with no digits and "0xg" are bad hex, and a trailing `|` leaves an empty
  // flag. 1e39 is a valid f64 but beyond the f32 range, while 1e400 already fails as a number. The
  // last case uses the array form, which must list all 16 fields.
  const Case cases[] = {
      {transformation_text("[]", "2", "\"vertical\""), "unrecognized named flag"},
      {transformation_text("[]", "2", "\"0X1\""), "unrecognized named flag"},
      {transformation_text("[]", "2", "\"0x\""), "invalid hex flag"},
      {transformation_text("[]", "2", "\"0xg\""), "invalid hex flag"},
      {transformation_text("[]", "2", "\"Vertical|\""), "encountered empty flag"},
      {transformation_text("[]", "2", "3"),
       "invalid type: integer `3`, expected a string value of `|` separated flags"},
      {transformation_text("{}"), "invalid type: map, expected a sequence"},
      {transformation_text("[]", "null"), "invalid type: null, expected f64"},
      {transformation_text("[]", "2", "\"\"", "null"), "invalid type: null, expected f32"},
      {transformation_text("[]", "2", "\"\"", "1e39"), "invalid value: floating point `1e39`, expected f32"},
      {transformation_text("[]", "1e400"), "number out of range"},
      {transformation_text("[]", "2", "\"\"", "0", "\"Opaque\""),
       "unknown variant `Opaque`, expected one of `Straight`, `Premultiplied`, `Disabled`"},
      {"[" + std::string(KEY) + ",[]]", "invalid length 2, expected struct Transformation with 16 elements"},
  };
  for (const Case& c : cases) {
    const auto read = parse_transformation(c.text);
    ASSERT_FALSE(read) << c.text;
    EXPECT_EQ(read.error().message, c.error) << c.text;
  }
}

// A variable type is a one-key object whose key names the variant and whose value is that
// variant's struct, in object or array form.
TEST(effect, variable_types_read_in_object_and_array_form_and_fail_by_name) {
  struct Case {
    std::string_view type;
    std::string_view error;  // empty: reads and writes back as `written`
    std::string_view written;
  };
  // The array form assigns by position, Color members left out become null, a null type stays
  // null, and 1e20 and -0.0 keep their form. The "expected value" cases show that the tagged
  // object must hold exactly one entry: none, a second key, a trailing comma or an extra token all
  // fail. A bare string is read as a unit variant and refused.
  const Case cases[] = {
      {"{\"Int\":{\"value\":3,\"default_value\":0,\"min\":-5,\"max\":10}}", "",
       "{\"Int\":{\"value\":3,\"default_value\":0,\"min\":-5,\"max\":10}}"},
      {"{\"Int\":[3,0,-5,10]}", "", "{\"Int\":{\"value\":3,\"default_value\":0,\"min\":-5,\"max\":10}}"},
      {"{\"Double\":[0.1,1e20,2,-0.0]}", "",
       "{\"Double\":{\"value\":0.1,\"default_value\":1e20,\"min\":2.0,\"max\":-0.0}}"},
      {"{\"Color\":{}}", "", "{\"Color\":{\"color\":null,\"default_color\":null}}"},
      {"{\"Color\":{\"color\":[1,0.5,0,1]}}", "",
       "{\"Color\":{\"color\":{\"red\":1.0,\"green\":0.5,\"blue\":0.0,\"alpha\":1.0},"
       "\"default_color\":null}}"},
      {"{\"Direction\":{\"direction\":1,\"default_direction\":3,\"available_directions\":511}}", "",
       "{\"Direction\":{\"direction\":1,\"default_direction\":3,\"available_directions\":511}}"},
      {"null", "", "null"},
      {"\"Int\"", "invalid type: unit variant, expected newtype variant", ""},
      {"\"Bool\"", "unknown variant `Bool`, expected one of `Int`, `Float`, `Color`, `Direction`, `Double`", ""},
      {"{\"Bool\":{}}", "unknown variant `Bool`, expected one of `Int`, `Float`, `Color`, `Direction`, `Double`", ""},
      {"{}", "expected value", ""},
      {"{\"Int\":[1,2,3,4],\"Float\":[1,2,3,4]}", "expected value", ""},
      {"{\"Int\":[1,2,3,4],}", "expected value", ""},
      {"{\"Int\":[1,2,3,4] 5}", "expected value", ""},
      {"{1:[1,2,3,4]}", "invalid type: integer `1`, expected variant identifier", ""},
      {"{null:[1,2,3,4]}", "invalid type: null, expected variant identifier", ""},
      {"{\"Int\" [1,2,3,4]}", "expected `:`", ""},
      {"7", "expected value", ""},
      {"{\"Int\":[1,2,3]}", "invalid length 3, expected struct EffectInt with 4 elements", ""},
      {"{\"Color\":{\"color\":{\"red\":1}}}", "missing field `green`", ""},
      {"{\"Float\":{\"value\":null,\"default_value\":0,\"min\":0,\"max\":0}}", "invalid type: null, expected f32", ""},
  };
  for (const Case& c : cases) {
    const auto effect = parse_effect(effect_text(c.type));
    if (c.error.empty()) {
      ASSERT_TRUE(effect) << c.type << ": " << effect.error().message;
      const std::string json = to_json(*effect);
      // The search text ends with the closing braces of the variable list and the effect, so the
      // type must be written last in its variable, and the variable last in the effect.
      EXPECT_NE(json.find("\"type\":" + std::string(c.written) + "}]}"), std::string::npos) << json;
      EXPECT_EQ(parse_effect(json), effect);
    } else {
      ASSERT_FALSE(effect) << c.type;
      EXPECT_EQ(effect.error().message, c.error) << c.type;
    }
  }
  // Checks the positional mapping on the parsed value itself: [3,0,-5,10] gives value 3,
  // default_value 0, min -5 and max 10.
  const auto int_variable = parse_effect(effect_text("{\"Int\":[3,0,-5,10]}"));
  EXPECT_EQ(std::get<EffectInt>(int_variable->variables[0].type), (EffectInt{3, 0, -5, 10}));
}

// A missing uuid reads as empty and is written as null; a missing enabled is refused instead.
TEST(effect, uuid_is_optional_and_enabled_is_required) {
  const auto without_uuid = parse_effect(
      "{\"enabled\":false,\"name\":\"n\",\"render_id\":\"r\",\"behavior_description\":\"b\","
      "\"category\":\"c\",\"variables\":[]}");
  ASSERT_TRUE(without_uuid) << without_uuid.error().message;
  EXPECT_FALSE(without_uuid->uuid);
  EXPECT_TRUE(to_json(*without_uuid).starts_with("{\"uuid\":null,\"enabled\":false,"));

  const auto without_enabled = parse_effect(
      "{\"uuid\":{\"string\":\"any text\"},\"name\":\"n\",\"render_id\":\"r\","
      "\"behavior_description\":\"b\",\"category\":\"c\",\"variables\":[]}");
  ASSERT_FALSE(without_enabled);
  EXPECT_EQ(without_enabled.error().message, "missing field `enabled`");

  // The uuid wrapper also has an array form of exactly one element, and the error reported is the
  // uuid's, not one for the fields that follow it.
  const auto short_uuid = parse_effect("{\"uuid\":[]}");
  ASSERT_FALSE(short_uuid);
  EXPECT_EQ(short_uuid.error().message, "invalid length 0, expected struct Uuid with 1 element");
}

}  // namespace
}  // namespace tessary::db::models
