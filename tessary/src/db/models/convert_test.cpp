/*
 * Tests the conversions between stored records and their messages. It checks the defaults for
 * absent asset metadata, the media type mapping in both directions, full round trips in both
 * directions, and the narrowing and table lookups of the transformation message. Sample records
 * and keys come from shared helpers, and each case builds a fresh record so earlier cases cannot
 * affect it.
 */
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

// A fresh asset has no metadata, so the expected message is default-constructed apart from the url
// and the one default that is true.
TEST(media_info_from_asset, absent_metadata_gives_zeros_and_hardware_decoding) {
  const auto asset = asset_at(uuid_of(1), "/media/a b.mp4", 7);
  proto::pictory::MediaInfo expected;
  expected.url = "/media/a b.mp4";
  expected.supports_hw_decode = true;
  EXPECT_EQ(media_info_from_asset(asset), expected);
}

// The expected message below holds the values full_asset fills in, apart from the two flags set
// here.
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
  // nullopt and Unknown both give Unknown, so the outgoing direction cannot tell them apart.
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

TEST(apply_media_info, copies_the_childs_metadata_and_keeps_key_and_dates) {
  // 4 and -1 match no entry of the media type table, so both must come back as Unknown.
  const std::pair<std::int32_t, MediaType> cases[] = {{0, MediaType::Unknown}, {1, MediaType::Audio},
                                                      {2, MediaType::Image},   {3, MediaType::Video},
                                                      {4, MediaType::Unknown}, {-1, MediaType::Unknown}};
  for (const auto& [content_type, expected] : cases) {
    auto asset = Asset::create(uuid_of(7), "/old/path.mp4", 1234);
    proto::pictory::MediaInfo info;
    info.url = "/new/path.mp4";
    info.width = 640;
    info.height = 360;
    info.fps = 25.0f;
    info.duration = 2.5f;
    info.num_audio_channels = 2;
    info.rotation = 90;
    info.content_type = static_cast<ContentType>(content_type);
    info.has_alpha_channel = true;
    info.supports_hw_decode = false;
    apply_media_info(asset, info);

    EXPECT_EQ(asset.media_type, expected) << content_type;
    EXPECT_EQ(asset.key, uuid_of(7));
    EXPECT_EQ(asset.url, "/new/path.mp4");
    // The optionals hold unsigned values, which these compare against through optional's
    // operator==.
    EXPECT_EQ(asset.width, 640u);
    EXPECT_EQ(asset.height, 360u);
    EXPECT_EQ(asset.fps, 25.0f);
    EXPECT_EQ(asset.duration, 2.5f);
    EXPECT_EQ(asset.num_audio_channel, 2u);
    EXPECT_EQ(asset.rotation, 90);
    // Empty texts are stored as present, not absent.
    EXPECT_EQ(asset.codec_type, std::optional<std::string>(""));
    EXPECT_EQ(asset.artist, std::optional<std::string>(""));
    EXPECT_EQ(asset.title, std::optional<std::string>(""));
    EXPECT_EQ(asset.has_alpha, true);
    EXPECT_EQ(asset.supports_hw_decode, false);
    // 1234 comes from create and must survive apply_media_info unchanged.
    EXPECT_EQ(asset.date_created, 1234u);
    EXPECT_EQ(asset.date_modified, 1234u);
  }
}

// Each side is bound member by member: a field added to MediaInfo or to Asset
// stops this test compiling until it is set here, and once set, the round
// trip fails until convert.cpp maps it both ways.
TEST(media_info_mapping, round_trips_every_field_both_ways) {
  // Only the four table entries can round-trip; values outside the table come back as Unknown and
  // are covered in the apply_media_info test.
  for (const auto& [media_type, content_type] : {std::pair{MediaType::Unknown, ContentType::Unknown},
                                                 {MediaType::Audio, ContentType::Audio},
                                                 {MediaType::Image, ContentType::Image},
                                                 {MediaType::Video, ContentType::Video}}) {
    proto::pictory::MediaInfo info;
    // Bindings are positional. In MediaInfo the alpha flag comes before the hardware flag, while
    // Asset's binding below has them the other way round.
    auto& [url, width, height, fps, duration, channels, codec, artist, title, rotation, content, alpha, hardware] =
        info;
    url = "/shows/a/Björk.mov";
    width = 1920;
    height = 1080;
    fps = 23.976f;
    duration = 61.5f;
    channels = 6;
    codec = "h264";
    artist = "An artist";
    title = "A title";
    rotation = -90;
    content = content_type;
    alpha = true;
    hardware = false;
    // The starting url differs from info's, so a url that was not copied would fail the
    // comparison.
    Asset asset = Asset::create(uuid_of(3), "/elsewhere", 99);
    apply_media_info(asset, info);
    EXPECT_EQ(media_info_from_asset(asset), info) << static_cast<int>(content_type);

    // Every member except key and created is overwritten through the bindings below.
    Asset stored = Asset::create(uuid_of(4), "", 5);
    auto& [key, stored_url, stored_width, stored_height, stored_fps, stored_duration, stored_channels, stored_codec,
           stored_artist, stored_title, stored_rotation, stored_type, stored_hardware, stored_alpha, created, modified,
           accessed] = stored;
    stored_url = "/shows/b/clip.mp4";
    stored_width = 720;
    stored_height = 576;
    stored_fps = 25.0f;
    stored_duration = 3.25f;
    stored_channels = 2;
    stored_codec = "mpeg2video";
    // An empty artist must come back present and empty, not absent, for copy to equal stored.
    stored_artist = "";
    stored_title = "Another title";
    stored_rotation = 180;
    stored_type = media_type;
    stored_hardware = true;
    stored_alpha = false;
    modified = 6;
    accessed = 7;
    // copy is given only what MediaInfo cannot carry, the key and the three dates, so every other
    // member must come through the message.
    Asset copy = Asset::create(key, "", created);
    copy.date_modified = modified;
    copy.date_last_accessed = accessed;
    apply_media_info(copy, media_info_from_asset(stored));
    // Whole-record equality, so a member that either direction drops fails here.
    EXPECT_EQ(copy, stored) << static_cast<int>(media_type);
  }
}

TEST(transformation_message_from_record, maps_flips_alpha_and_narrows_the_position) {
  // flip_bits and alpha set up the record; horizontal, vertical and mode are the expected message
  // fields.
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
    // These values come from full_transformation and are the same in every case.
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

// A default record with only effects set; vector equality checks both the contents and their
// order.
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
