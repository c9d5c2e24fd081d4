/*
 * Builds fixed sample records for database tests: UUIDs made from a number, assets, snapshots,
 * references and transformations. Each kind comes in a plain form holding little beyond its key
 * and dates, and some in a full form with every field set to a fixed value. Calls with the same
 * arguments give equal records. uuid_of supplies the keys the other makers take.
 */
#include "testing/sample_records.h"

#include <stdexcept>

namespace tessary::db::testing {

using namespace proto::qk::data;

// Byte 0 is `first`, bytes 8 to 15 hold `number` big-endian and the rest stay zero; for example
// 0x1234 with first 0x42 sets bytes[0] = 0x42, bytes[14] = 0x12 and bytes[15] = 0x34, which prints
// as 42000000-0000-0000-0000-000000001234.
models::Uuid uuid_of(std::uint64_t number, std::uint8_t first) {
  models::Uuid::Bytes bytes{};
  bytes[0] = first;
  // Step i takes bits 8i to 8i+7 of the number and stores them at byte 15 - i, so the lowest byte
  // lands last.
  for (std::size_t i = 0; i < 8; ++i) bytes[15 - i] = static_cast<std::uint8_t>(number >> (8 * i));
  return models::Uuid(bytes);
}

std::string uuid_text_of(std::uint64_t number, std::uint8_t first) { return models::to_string(uuid_of(number, first)); }

models::Uuid parsed_uuid(std::string_view text) {
  auto uuid = models::parse_uuid(text);
  // A typo in a test's own literal, not a behaviour under test.
  if (!uuid) throw std::invalid_argument("not a uuid: " + std::string(text));
  return *uuid;
}

models::Asset asset_at(const models::Uuid& key, std::string url, std::uint64_t date) {
  return models::Asset::create(key, std::move(url), date);
}

// Every optional field gets a value, so the JSON form of this asset holds no null.
models::Asset full_asset(const models::Uuid& key, std::string url, std::uint64_t date) {
  models::Asset asset = models::Asset::create(key, std::move(url), date);
  asset.width = 3840;
  asset.height = 2160;
  asset.fps = 29.97f;
  asset.duration = 184.266f;
  asset.num_audio_channel = 2;
  asset.codec_type = "prores";
  // A name with non-ASCII letters and a title with embedded double quotes give text encoding
  // characters beyond plain ASCII.
  asset.artist = "Björk Guðmundsdóttir";
  asset.title = "Opening \"Overture\"";
  asset.rotation = 90;
  asset.media_type = models::MediaType::Video;
  asset.supports_hw_decode = true;
  asset.has_alpha = false;
  // The offsets keep the modified and last-accessed dates apart from `date` and from each other.
  asset.date_modified = date + 123;
  asset.date_last_accessed = date + 456;
  return asset;
}

models::Snapshot default_snapshot(const models::Uuid& asset, std::uint64_t date) {
  return models::Snapshot::create(asset, models::Uuid::nil(), date);
}

models::Reference reference_to(const models::Uuid& key, const models::Uuid& asset, const models::Uuid& transformation) {
  return models::Reference{key, asset, transformation};
}

models::Transformation plain_transformation(const models::Uuid& key, std::uint64_t date) {
  models::Transformation transformation;
  transformation.key = key;
  // All three dates take the same value.
  transformation.date_created = transformation.date_modified = transformation.date_last_accessed = date;
  return transformation;
}

models::Transformation full_transformation(const models::Uuid& key, std::size_t effects) {
  models::Transformation transformation;
  transformation.key = key;
  // One value of each of the five variable alternatives; variables are drawn from this table in
  // rotation.
  const EffectVariable::Type kinds[] = {
      EffectInt{3, 0, -5, 10},
      EffectFloat{0.5f, 1.0f, 0.0f, 2.0f},
      EffectColor{Color{1.0f, 0.5f, 0.25f, 1.0f}, std::nullopt},
      EffectDirection{Direction::TopLeft, Direction::Center, 511},
      EffectDouble{0.1, 1e20, -3.5, 1e-7},
  };
  for (std::size_t i = 0; i < effects; ++i) {
    Effect effect;
    effect.uuid = proto::qk::data::Uuid{"effect-" + std::to_string(i)};
    // Even-numbered effects are enabled and odd ones are not, so two or more effects show both
    // states.
    effect.enabled = i % 2 == 0;
    effect.name = "Effect " + std::to_string(i);
    effect.render_id = "com.example.render." + std::to_string(i);
    effect.behavior_description = "Adjusts the picture";
    effect.category = "Color";
    for (std::size_t k = 0; k < 3; ++k) {
      // Variable k of effect i takes kinds[(i + k) % 5]: effect 0 gets kinds 0, 1 and 2, effect 1
      // gets 1, 2 and 3, effect 2 gets 2, 3 and 4, so any three or more effects hold all five
      // kinds.
      effect.variables.push_back(EffectVariable{"variable" + std::to_string(k), "", kinds[(i + k) % std::size(kinds)]});
    }
    transformation.effects.push_back(std::move(effect));
  }
  transformation.position = 12.5;
  transformation.width = 480;
  transformation.height = 270;
  transformation.rotation = -90;
  transformation.insets_top = 0.125f;
  transformation.insets_left = 0.25f;
  transformation.insets_right = 1e-7f;
  transformation.insets_bottom = 0.375f;
  transformation.flip_mode = models::FlipMode(models::FlipMode::BOTH);
  transformation.alpha_type = models::AlphaType::Premultiplied;
  transformation.use_default_native_rotation = true;
  // A fixed date that differs from the date 0 the tests give plain_transformation.
  transformation.date_created = transformation.date_modified = transformation.date_last_accessed = 1718000000;
  return transformation;
}

}  // namespace tessary::db::testing
