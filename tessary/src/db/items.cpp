/*
 * Turns stored references, assets and snapshots into the protocol items a client sees. Each item
 * carries the reference's uuid and one of three states: an error code, pending, or media details
 * with a snapshot url. item_for_reference decides from an optional snapshot and a map of assets,
 * and item_for_snapshot decides when both snapshot and asset are already in hand. build_items
 * indexes the assets by key and the snapshots by their (asset, transformation) pair, then yields
 * one item per reference in the references' own order.
 */
#include "tessary/db/items.h"

#include "tessary/db/models/convert.h"

namespace tessary::db {

namespace {

pb::tessary::Item with_code(const models::Uuid& uuid, int code) {
  pb::tessary::Item item;
  item.uuid = models::to_string(uuid);
  item.state = pb::tessary::Item::ErrorCode{code};
  return item;
}

pb::tessary::Item pending(const models::Uuid& uuid) {
  pb::tessary::Item item;
  item.uuid = models::to_string(uuid);
  item.state = pb::tessary::Item::Pending{};
  return item;
}

pb::tessary::Item with_media(const models::Uuid& uuid, const models::Asset& asset, const std::string& snapshot_url) {
  pb::tessary::Item item;
  item.uuid = models::to_string(uuid);
  pb::tessary::MediaDetails details;
  details.metadata = models::media_info_from_asset(asset);
  details.snapshot_url = snapshot_url;
  item.state = std::move(details);
  return item;
}

}  // namespace

// Scheduled gives pending whether or not the asset exists; a missing or Failed snapshot gives
// ITEM_NOT_READY. A Finished snapshot without a url gives ITEM_FINISHED_WITHOUT_URL if the asset
// is stored, else ITEM_ASSET_MISSING_NO_URL. With a url it gives ITEM_ASSET_MISSING when the asset
// is absent, and media details otherwise.
pb::tessary::Item item_for_reference(const models::Uuid& reference_uuid,
                                     const std::optional<models::Snapshot>& snapshot, const AssetMap& assets,
                                     const models::Uuid& asset_uuid) {
  if (!snapshot) return with_code(reference_uuid, ITEM_NOT_READY);
  switch (snapshot->state) {
    case models::SnapshotState::Scheduled: return pending(reference_uuid);
    case models::SnapshotState::Failed: return with_code(reference_uuid, ITEM_NOT_READY);
    case models::SnapshotState::Finished: break;
  }
  // The asset is looked up before the url is checked, because both the url and the no-url branches
  // choose their code by whether the asset exists.
  const auto asset = assets.find(asset_uuid);
  if (!snapshot->url) {
    return with_code(reference_uuid, asset != assets.end() ? ITEM_FINISHED_WITHOUT_URL : ITEM_ASSET_MISSING_NO_URL);
  }
  if (asset == assets.end()) return with_code(reference_uuid, ITEM_ASSET_MISSING);
  return with_media(reference_uuid, asset->second, *snapshot->url);
}

// Same rules as item_for_reference with the asset known to exist, so the only codes it can give
// are ITEM_NOT_READY and ITEM_FINISHED_WITHOUT_URL.
pb::tessary::Item item_for_snapshot(const models::Uuid& reference_uuid, const models::Snapshot& snapshot,
                                    const models::Asset& asset) {
  switch (snapshot.state) {
    case models::SnapshotState::Scheduled: return pending(reference_uuid);
    case models::SnapshotState::Failed: return with_code(reference_uuid, ITEM_NOT_READY);
    case models::SnapshotState::Finished: break;
  }
  if (!snapshot.url) return with_code(reference_uuid, ITEM_FINISHED_WITHOUT_URL);
  return with_media(reference_uuid, asset, *snapshot.url);
}

std::vector<pb::tessary::Item> build_items(const std::vector<models::Reference>& references,
                                           const std::vector<models::Asset>& assets,
                                           const std::vector<models::Snapshot>& snapshots) {
  AssetMap asset_map;
  // emplace keeps the first asset of a repeated key; later ones with the same key are ignored.
  for (const auto& asset : assets) asset_map.emplace(asset.key, asset);
  // Holds pointers into `snapshots`, which stays unchanged for the whole call, so the pointers
  // stay valid until return.
  std::unordered_map<SnapshotPair, const models::Snapshot*, SnapshotPairHash> snapshot_map;
  for (const auto& snapshot : snapshots) {
    // As with assets, a second snapshot of the same pair is ignored.
    snapshot_map.emplace(SnapshotPair{snapshot.asset_uuid, snapshot.transformation_uuid}, &snapshot);
  }
  std::vector<pb::tessary::Item> items;
  items.reserve(references.size());
  for (const auto& reference : references) {
    const auto found = snapshot_map.find(SnapshotPair{reference.asset_uuid, reference.transformation_uuid});
    std::optional<models::Snapshot> snapshot;
    // The snapshot is copied into an optional because item_for_reference takes an absent snapshot
    // as its not-ready case.
    if (found != snapshot_map.end()) snapshot = *found->second;
    items.push_back(item_for_reference(reference.key, snapshot, asset_map, reference.asset_uuid));
  }
  return items;
}

}  // namespace tessary::db
