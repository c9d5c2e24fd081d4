#include "tessary/db/touch.h"

#include <algorithm>

#include "tessary/paths/compare.h"

namespace tessary::db {

bool url_matches(const models::Asset& asset, const MediaPath& path) { return paths::same_path(asset.url, path); }

namespace {

template <class T>
bool optional_equal(const std::optional<T>& a, const std::optional<T>& b) {
  if (a.has_value() != b.has_value()) return false;
  // Numeric comparison for floats: a NaN differs from everything.
  return !a.has_value() || *a == *b;
}

template <class Record>
void filter_and_touch(Gateway& gateway, std::vector<Record>& records, auto keep) {
  std::erase_if(records, [&](const Record& record) { return !keep(record); });
  for (Record& record : records) touch(gateway, record);
}

}  // namespace

bool assets_equal(const models::Asset& a, const models::Asset& b) {
  return a.key == b.key && url_matches(a, b.url) && optional_equal(a.width, b.width) &&
         optional_equal(a.height, b.height) && optional_equal(a.fps, b.fps) && optional_equal(a.duration, b.duration) &&
         optional_equal(a.num_audio_channel, b.num_audio_channel) && optional_equal(a.codec_type, b.codec_type) &&
         optional_equal(a.artist, b.artist) && optional_equal(a.title, b.title) &&
         optional_equal(a.rotation, b.rotation) && optional_equal(a.media_type, b.media_type) &&
         optional_equal(a.supports_hw_decode, b.supports_hw_decode) && optional_equal(a.has_alpha, b.has_alpha) &&
         a.date_created == b.date_created && a.date_modified == b.date_modified &&
         a.date_last_accessed == b.date_last_accessed;
}

// The write result is dropped on purpose: a touch is bookkeeping, and the
// operation that read the record must not fail because of it.
void touch(Gateway& gateway, models::Asset& asset) {
  asset.date_last_accessed = models::timestamp_now();
  (void)gateway.put_asset(asset);
}
void touch(Gateway& gateway, models::Snapshot& snapshot) {
  snapshot.date_last_accessed = models::timestamp_now();
  (void)gateway.put_snapshot(snapshot);
}
void touch(Gateway& gateway, models::Transformation& transformation) {
  transformation.date_last_accessed = models::timestamp_now();
  (void)gateway.put_transformation(transformation);
}

DbResult<std::optional<models::Snapshot>> get_snapshot_touched(Gateway& gateway, const models::Uuid& asset_uuid,
                                                               const models::Uuid& transformation_uuid) {
  auto snapshot = gateway.get_snapshot(asset_uuid, transformation_uuid);
  if (snapshot && *snapshot) touch(gateway, **snapshot);
  return snapshot;
}

DbResult<std::vector<models::Snapshot>> list_snapshots_touched(Gateway& gateway) {
  auto snapshots = gateway.list_snapshots();
  if (snapshots) filter_and_touch(gateway, *snapshots, [](const auto&) { return true; });
  return snapshots;
}

DbResult<std::vector<models::Asset>> list_assets_touched(Gateway& gateway) {
  auto assets = gateway.list_assets();
  if (assets) filter_and_touch(gateway, *assets, [](const auto&) { return true; });
  return assets;
}

DbResult<std::vector<models::Asset>> find_assets_by_url_touched(Database& database, const MediaPath& path) {
  auto assets = database.assets_at(path);
  if (assets) filter_and_touch(database.gateway(), *assets, [](const auto&) { return true; });
  return assets;
}

DbResult<std::vector<models::Snapshot>> list_snapshots_of_asset_touched(Database& database,
                                                                        const models::Uuid& asset_uuid) {
  auto snapshots = database.snapshots_of_asset(asset_uuid);
  if (snapshots) filter_and_touch(database.gateway(), *snapshots, [](const auto&) { return true; });
  return snapshots;
}

void touch_transformations(Gateway& gateway, std::vector<std::optional<models::Transformation>>& transformations) {
  for (auto& transformation : transformations) {
    if (transformation) touch(gateway, *transformation);
  }
}

DbResult<void> save_snapshot_and_changed_asset(Gateway& gateway, models::Asset& asset, models::Snapshot& snapshot) {
  auto stored = gateway.get_asset(asset.key);
  if (!stored) return std::unexpected(std::move(stored.error()));
  // An asset deleted in the meantime is written again with the snapshot.
  const bool unchanged = stored->has_value() && assets_equal(**stored, asset);
  return gateway.save_snapshot_and_asset(snapshot, unchanged ? nullptr : &asset);
}

}  // namespace tessary::db
