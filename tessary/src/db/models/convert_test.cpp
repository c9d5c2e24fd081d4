#include "tessary/db/models/convert.h"

#include <gtest/gtest.h>

#include <cmath>

#include "testing/sample_records.h"

namespace tessary::db::models {
namespace {

using proto::pictory::ContentType;
using proto::qk::data::AlphaMode;
using testing::asset_at;
using testing::full_asset;
using testing::full_transformation;
using testing::uuid_of;

TEST(media_info_from_asset, absent_metadata_gives_zeros_and_hardware_decoding) {
  const auto asset = asset_at(uuid_of(1), "/media/a b.mp4", 7);
  proto::pictory::MediaInfo expected;
  expected.url = "/media/a b.mp4";
  expected.supports_hw_decode = true;
  EXPECT_EQ(media_info_from_asset(asset), expected);
}

TEST(media_info_from_asset, carries_every_metadata_field) {
  auto asset = full_asset(uuid_of(1), "/m.mov");
  // Both flags the other way round from what absent metadata gives, so that
  // each shows being carried rather than assumed.
  asset.supports_hw_decode = false;
  asset.has_alpha = true;
  const auto info = media_info_from_asset(asset);
  EXPECT_EQ(info,
            (proto::pictory::MediaInfo{"/m.mov", 3840, 2160, 29.97f, 184.266f, 2, "prores", "Björk Guðmundsdóttir",
                                       "Opening \"Overture\"", 90, ContentType::Video, true, false}));
}

TEST(media_info_from_asset, media_types_map_value_for_value) {
  const std::pair<std::optional<MediaType>, ContentType> cases[] = {
      {std::nullopt, ContentType::Unknown},   {MediaType::Unknown, ContentType::Unknown},
      {MediaType::Audio, ContentType::Audio}, {MediaType::Image, ContentType::Image},
      {MediaType::Video, ContentType::Video},
  };
  for (const auto& [stored, expected] : cases) {
    auto asset = asset_at(uuid_of(1), "/a", 1);
    asset.media_type = stored;
    EXPECT_EQ(media_info_from_asset(asset).content_type, expected);
  }
}

TEST(transformation_message_from_record, maps_flips_alpha_and_narrows_the_position) {
  const struct {
    std::uint32_t flip_bits;
    AlphaType alpha;
    bool horizontal;
    bool vertical;
    AlphaMode mode;
  } cases[] = {
      {FlipMode::NONE, AlphaType::Straight, false, false, AlphaMode::Straight},
      {FlipMode::VERTICAL, AlphaType::Premultiplied, false, true, AlphaMode::Premultiplied},
      {FlipMode::HORIZONTAL, AlphaType::Disabled, true, false, AlphaMode::Unknown},
      {FlipMode::BOTH | 0xf0, AlphaType::Straight, true, true, AlphaMode::Straight},
  };
  for (const auto& c : cases) {
    Transformation record = full_transformation(uuid_of(1), 0);
    record.position = 0.1;  // not a float: the message holds the nearest one
    record.flip_mode = FlipMode(c.flip_bits);
    record.alpha_type = c.alpha;
    const auto message = transformation_message_from_record(record);
    EXPECT_EQ(message.position, 0.1f);
    EXPECT_EQ(message.width, 480u);
    EXPECT_EQ(message.height, 270u);
    EXPECT_EQ(message.rotation, -90);
    EXPECT_EQ(message.insets_top, 0.125f);
    EXPECT_EQ(message.insets_left, 0.25f);
    EXPECT_EQ(message.insets_right, 1e-7f);
    EXPECT_EQ(message.insets_bottom, 0.375f);
    EXPECT_TRUE(message.use_default_native_rotation);
    EXPECT_EQ(message.flip_horizontally, c.horizontal) << c.flip_bits;
    EXPECT_EQ(message.flip_vertically, c.vertical) << c.flip_bits;
    EXPECT_EQ(message.alpha_type, c.mode);
    EXPECT_TRUE(message.effects.empty());
  }
}

TEST(transformation_message_from_record, copies_the_effects_in_order) {
  Transformation record;
  proto::qk::data::Effect first;
  first.name = "blur";
  proto::qk::data::Effect second;
  second.name = "tint";
  second.enabled = true;
  record.effects = {first, second};
  EXPECT_EQ(transformation_message_from_record(record).effects, record.effects);
}

}  // namespace
}  // namespace tessary::db::models
