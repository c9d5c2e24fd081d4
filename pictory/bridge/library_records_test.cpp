/*
 * Checks that effect conversion maps every variable kind as documented and leaves unused floats
 * and extra fields empty. Also checks that media conversion copies each field and refuses a text
 * that is not UTF-8, naming the field and the byte.
 */
#include "library_records.h"

#include <gtest/gtest.h>

namespace pictory::bridge {
namespace {

TEST(to_library_effects, maps_variable_kinds_and_copies_only_the_values_they_use) {
  // One kind: its code on the request side, the library kind expected for it, and the four floats
  // expected after converting `given`.
  struct Case {
    std::uint8_t kind;
    int library_kind;
    std::array<float, 4> expected;
  };
  const std::array<float, 4> given{0.25f, 0.5f, 0.75f, 1.0f};
  // Only Color, kind 2, keeps all four floats. Double, kind 4, arrives as Float 1, and the unknown
  // codes 5 and 200 become Int 0 with every float zero.
  const Case cases[] = {
      {0, 0, {0.25f, 0, 0, 0}}, {1, 1, {0.25f, 0, 0, 0}}, {2, 2, given},          {3, 3, {0.25f, 0, 0, 0}},
      {4, 1, {0.25f, 0, 0, 0}}, {5, 0, {0, 0, 0, 0}},     {200, 0, {0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    EffectData effect{"blur", "render.blur", "u-1",
                      "soft", "filters",     {EffectVariableData{"radius", "", "how far", c.kind, given}}};
    const auto library = to_library_effects({effect});
    ASSERT_EQ(library.size(), 1u);
    EXPECT_EQ(library[0].name, "blur");
    EXPECT_EQ(library[0].render_id, "render.blur");
    EXPECT_EQ(library[0].uuid, "u-1");
    EXPECT_EQ(library[0].behavior_description, "soft");
    EXPECT_EQ(library[0].category, "filters");
    ASSERT_EQ(library[0].variables.size(), 1u);
    const auto& v = library[0].variables[0];
    EXPECT_EQ(v.name, "radius");
    EXPECT_EQ(v.description, "how far");
    EXPECT_EQ(v.kind, c.library_kind) << int{c.kind};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(v.value[i], c.expected[i]) << int{c.kind} << " float " << i;
    // The zero-filled library variable must leave its reserved bytes, label and extra texts empty.
    for (auto byte : v.reserved_) EXPECT_EQ(byte, 0);
    EXPECT_TRUE(v.label.empty());
    EXPECT_TRUE(v.extra.empty());
  }
}

TEST(from_library_media, copies_every_field_and_refuses_texts_that_are_not_utf8) {
  vxMediaData media = preset_media_data();
  EXPECT_TRUE(media.supports_hw_decode);
  EXPECT_FALSE(media.has_alpha_channel);
  media.width = 1920;
  media.height = 1080;
  media.fps = 25;
  media.duration = 2.5f;
  media.num_audio_channels = 2;
  media.codec = "h264";
  media.artist = "Zo\xC3\xAB";
  media.title = "Title";
  media.rotation = 90;
  media.content_type = 3;
  media.supports_hw_decode = false;
  media.has_alpha_channel = true;

  // A copy is passed so `media` stays usable for the refusal check below.
  const auto copied = from_library_media(vxMediaData(media));
  ASSERT_TRUE(copied.has_value()) << copied.error();
  EXPECT_EQ(copied->width, 1920u);
  EXPECT_EQ(copied->height, 1080u);
  EXPECT_EQ(copied->fps, 25.0f);
  EXPECT_EQ(copied->duration, 2.5f);
  EXPECT_EQ(copied->num_audio_channels, 2u);
  EXPECT_EQ(copied->codec, "h264");
  EXPECT_EQ(copied->artist, "Zo\xC3\xAB");
  EXPECT_EQ(copied->title, "Title");
  EXPECT_EQ(copied->rotation, 90);
  EXPECT_EQ(copied->content_type, 3);
  EXPECT_FALSE(copied->supports_hw_decode);
  EXPECT_TRUE(copied->has_alpha_channel);

  // Only the title becomes invalid, so the error names the title and its bad byte at offset 3.
  media.title = "Caf\xE9";
  const auto refused = from_library_media(std::move(media));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "invalid utf-8 in media title at byte 3");
}

}  // namespace
}  // namespace pictory::bridge
