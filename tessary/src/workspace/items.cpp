#include "tessary/workspace/items.h"

#include "proto/codec.h"

#include "tessary/db/models/convert.h"

namespace tessary::workspace {

namespace models = db::models;

namespace {

proto::tessary::Item with_code(const models::Uuid& uuid, int code) {
  proto::tessary::Item item;
  item.uuid = models::to_string(uuid);
  item.state = proto::tessary::Item::ErrorCode{code};
  return item;
}

proto::tessary::Item pending(const models::Uuid& uuid) {
  proto::tessary::Item item;
  item.uuid = models::to_string(uuid);
  item.state = proto::tessary::Item::Pending{};
  return item;
}

proto::tessary::Item with_media(const models::Uuid& uuid, const models::Asset& asset, const std::string& snapshot_url) {
  proto::tessary::Item item;
  item.uuid = models::to_string(uuid);
  proto::tessary::MediaDetails details;
  details.metadata = models::media_info_from_asset(asset);
  details.snapshot_url = snapshot_url;
  item.state = std::move(details);
  return item;
}

std::size_t varint_bytes(std::size_t value) {
  std::size_t bytes = 1;
  for (; value >= 0x80; value >>= 7) ++bytes;
  return bytes;
}

}  // namespace

std::size_t listed_item_bytes(const proto::tessary::Item& item) {
  const std::size_t length = proto::encoded_len(item);
  // The repeated field's tag fits one byte.
  return 1 + varint_bytes(length) + length;
}

std::size_t smallest_listed_item_bytes() {
  static const std::size_t bytes = listed_item_bytes(pending(models::Uuid::nil()));
  return bytes;
}

proto::tessary::Item item_for_reference(const models::Uuid& reference_uuid, const models::Snapshot* snapshot,
                                        const models::Asset* asset) {
  if (snapshot == nullptr) return with_code(reference_uuid, ITEM_NOT_READY);
  switch (snapshot->state) {
    case models::SnapshotState::Scheduled: return pending(reference_uuid);
    case models::SnapshotState::Failed: return with_code(reference_uuid, ITEM_NOT_READY);
    case models::SnapshotState::Finished: break;
  }
  if (!snapshot->url) {
    return with_code(reference_uuid, asset != nullptr ? ITEM_FINISHED_WITHOUT_URL : ITEM_ASSET_MISSING_NO_URL);
  }
  if (asset == nullptr) return with_code(reference_uuid, ITEM_ASSET_MISSING);
  return with_media(reference_uuid, *asset, *snapshot->url);
}

proto::tessary::Item item_for_snapshot(const models::Uuid& reference_uuid, const models::Snapshot& snapshot,
                                       const models::Asset& asset) {
  switch (snapshot.state) {
    case models::SnapshotState::Scheduled: return pending(reference_uuid);
    case models::SnapshotState::Failed: return with_code(reference_uuid, ITEM_NOT_READY);
    case models::SnapshotState::Finished: break;
  }
  if (!snapshot.url) return with_code(reference_uuid, ITEM_FINISHED_WITHOUT_URL);
  return with_media(reference_uuid, asset, *snapshot.url);
}

ItemListing build_items(const std::vector<models::Reference>& references, const std::vector<models::Asset>& assets,
                        const std::vector<models::Snapshot>& snapshots, std::size_t byte_limit) {
  // The lists outlive the maps: records are looked up where they lie, not copied.
  std::unordered_map<models::Uuid, const models::Asset*, db::UuidHash> asset_map;
  asset_map.reserve(assets.size());
  for (const auto& asset : assets) asset_map.emplace(asset.key, &asset);
  std::unordered_map<db::SnapshotPair, const models::Snapshot*, db::SnapshotPairHash> snapshot_map;
  snapshot_map.reserve(snapshots.size());
  for (const auto& snapshot : snapshots) {
    snapshot_map.emplace(db::SnapshotPair{snapshot.asset_uuid, snapshot.transformation_uuid}, &snapshot);
  }
  std::vector<proto::tessary::Item> items;
  items.reserve(references.size());
  std::size_t bytes = 0;
  for (const auto& reference : references) {
    const auto snapshot = snapshot_map.find(db::SnapshotPair{reference.asset_uuid, reference.transformation_uuid});
    const auto asset = asset_map.find(reference.asset_uuid);
    items.push_back(item_for_reference(reference.key, snapshot == snapshot_map.end() ? nullptr : snapshot->second,
                                       asset == asset_map.end() ? nullptr : asset->second));
    bytes += listed_item_bytes(items.back());
    if (bytes > byte_limit) {
      // Going on would only make a reply that no reader takes.
      const std::size_t rest = references.size() - items.size();
      return ListingTooBig{bytes + rest * smallest_listed_item_bytes()};
    }
  }
  return items;
}

}  // namespace tessary::workspace
