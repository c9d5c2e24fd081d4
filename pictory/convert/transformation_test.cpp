/*
 * Tests the transformation conversions by building messages by hand and comparing the results
 * field by field. The tests pin down four things: the default transformation differs from a
 * value-initialized one, the numeric flip and alpha codes, the kind and values chosen for each
 * variable type including float rounding, and that convert_effects drops disabled effects while
 * keeping order.
 */
#include "transformation.h"

#include <gtest/gtest.h>

namespace pictory {
namespace {

namespace data = proto::qk::data;

TEST(snapshot_values, follow_the_default_transformation_or_the_given_one_as_it_stands) {
  const auto defaults = snapshot_values(default_transformation());
  EXPECT_EQ(defaults.position, -1.0f);
  EXPECT_EQ(defaults.width, 480u);
  EXPECT_EQ(defaults.height, 270u);
  EXPECT_EQ(defaults.alpha, 0);
  EXPECT_EQ(defaults.flip, 0);
  EXPECT_EQ(defaults.rotation, 0);
  EXPECT_TRUE(defaults.use_default_native_rotation);
  EXPECT_EQ(defaults.insets.left + defaults.insets.top + defaults.insets.right + defaults.insets.bottom, 0.0f);
  // The default transformation carries no effects, so a request without a transformation renders
  // none.
  EXPECT_TRUE(default_transformation().effects.empty());

  // A present but empty transformation is not the default one.
  const auto empty = snapshot_values(data::Transformation{});
  // Zero sizes and position come straight through: snapshot_values fills in no defaults.
  EXPECT_EQ(empty.width, 0u);
  EXPECT_EQ(empty.height, 0u);
  // A value-initialized AlphaMode is raw 0, which is neither Straight nor Premultiplied, so it
  // maps to 2.
  EXPECT_EQ(empty.alpha, 2);
  EXPECT_EQ(empty.position, 0.0f);
  EXPECT_FALSE(empty.use_default_native_rotation);

  data::Transformation t;
  t.insets_left = 1;
  t.insets_top = 2;
  t.insets_right = 3;
  t.insets_bottom = 4;
  // A negative rotation is passed unchanged, with no normalizing to 0–359.
  t.rotation = -90;
  t.flip_vertically = true;
  const auto given = snapshot_values(t);
  EXPECT_EQ(given.insets.left, 1.0f);
  EXPECT_EQ(given.insets.top, 2.0f);
  EXPECT_EQ(given.insets.right, 3.0f);
  EXPECT_EQ(given.insets.bottom, 4.0f);
  EXPECT_EQ(given.rotation, -90);
  EXPECT_EQ(given.flip, 2);
}

TEST(flip_and_alpha_codes, map_the_message_values) {
  EXPECT_EQ(flip_code(false, false), 0);
  EXPECT_EQ(flip_code(true, false), 1);
  EXPECT_EQ(flip_code(false, true), 2);
  EXPECT_EQ(flip_code(true, true), 3);
  // Raw mode 1 is Straight and 2 is Premultiplied; 0, 3, 7 and -1 all fall to the default code 2.
  const std::pair<std::int32_t, int> alphas[] = {{0, 2}, {1, 0}, {2, 1}, {3, 2}, {7, 2}, {-1, 2}};
  for (const auto& [mode, code] : alphas) EXPECT_EQ(alpha_code(static_cast<data::AlphaMode>(mode)), code) << mode;
}

// Every case uses the same name and description, so the loop can check both fields against fixed
// texts.
data::EffectVariable variable(data::EffectVariable::Type type) {
  return data::EffectVariable{.name = "v", .description = "d", .type = std::move(type)};
}

TEST(convert_effect_variable, passes_kind_and_value_by_the_variable_type) {
  struct Case {
    const char* what;
    data::EffectVariable::Type type;
    std::uint8_t kind;
    std::array<float, 4> value;
  };
  const data::Color red{1.0f, 0.0f, 0.0f, 0.5f};
  // 16777217 is one more than 2^24, which a float cannot hold, so it rounds to 16777216; a colour
  // with no colour set leaves all four slots 0 even when its second colour field is given.
  const Case cases[] = {
      {"int rounds to the nearest float", data::EffectInt{16777217, 3, 0, 1 << 30}, 0, {16777216.0f, 0, 0, 0}},
      {"float as it is", data::EffectFloat{0.1f, 5, 0, 1}, 1, {0.1f, 0, 0, 0}},
      {"colour with its four parts", data::EffectColor{red, std::nullopt}, 2, {1.0f, 0.0f, 0.0f, 0.5f}},
      {"colour without colour ignores the default", data::EffectColor{std::nullopt, red}, 2, {0, 0, 0, 0}},
      {"direction as its bit value",
       data::EffectDirection{data::Direction::BottomRight, data::Direction::Top, 511},
       3,
       {256.0f, 0, 0, 0}},
      {"unnamed direction passes on",
       data::EffectDirection{static_cast<data::Direction>(3), {}, 0},
       3,
       {3.0f, 0, 0, 0}},
      {"double narrows to the nearest float", data::EffectDouble{0.1, 0.2, 0, 1}, 4, {0.1f, 0, 0, 0}},
      {"no type is an int of zero", std::monostate{}, 0, {0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    const auto converted = convert_effect_variable(variable(c.type));
    EXPECT_EQ(converted.kind, c.kind) << c.what;
    EXPECT_EQ(converted.value, c.value) << c.what;
    EXPECT_EQ(converted.name, "v");
    EXPECT_EQ(converted.description, "d");
    // The unused field of each converted record stays empty whatever the variable type.
    EXPECT_TRUE(converted.unused.empty());
  }
}

TEST(convert_effects, keeps_the_enabled_effects_in_order) {
  std::vector<data::Effect> effects(3);
  effects[0] = {data::Uuid{"first-uuid"}, true, "first", "r1", "b1", "c1", {variable(data::EffectInt{7, 0, 0, 9})}};
  // This effect is disabled and must vanish, which moves the third effect to index 1.
  effects[1] = {data::Uuid{"second-uuid"}, false, "second", "r2", "b2", "c2", {}};
  effects[2] = {std::nullopt, true, "third", "r3", "b3", "c3", {}};

  const auto converted = convert_effects(std::move(effects));
  ASSERT_EQ(converted.size(), 2u);
  EXPECT_EQ(converted[0].name, "first");
  EXPECT_EQ(converted[0].render_id, "r1");
  EXPECT_EQ(converted[0].uuid, "first-uuid");
  EXPECT_EQ(converted[0].behavior_description, "b1");
  EXPECT_EQ(converted[0].category, "c1");
  ASSERT_EQ(converted[0].variables.size(), 1u);
  EXPECT_EQ(converted[0].variables[0].value[0], 7.0f);
  EXPECT_EQ(converted[1].name, "third");
  // The third effect has no uuid, so its uuid converts to an empty string.
  EXPECT_EQ(converted[1].uuid, "");
}

}  // namespace
}  // namespace pictory
