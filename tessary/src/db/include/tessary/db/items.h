#pragma once
// The library's items as a client sees them: one per reference, with the state
// its snapshot and asset give. Pure; the workspace calls these on the main
// thread and they touch no storage.

#include <optional>
#include <unordered_map>
#include <vector>

#include "proto/tessary.h"

#include "tessary/db/keys.h"
#include "tessary/db/models/model.h"

namespace tessary::db {

using AssetMap = std::unordered_map<models::Uuid, models::Asset, UuidHash>;

// Error codes an item can carry.
inline constexpr int ITEM_NOT_READY = 500;  // no snapshot, or the last try failed
inline constexpr int ITEM_FINISHED_WITHOUT_URL = 501;
inline constexpr int ITEM_ASSET_MISSING = 502;  // finished, but the asset is gone
inline constexpr int ITEM_ASSET_MISSING_NO_URL = 503;

// One item per reference, in the references' order.
std::vector<pb::tessary::Item> build_items(const std::vector<models::Reference>& references,
                                           const std::vector<models::Asset>& assets,
                                           const std::vector<models::Snapshot>& snapshots);

pb::tessary::Item item_for_reference(const models::Uuid& reference_uuid,
                                     const std::optional<models::Snapshot>& snapshot, const AssetMap& assets,
                                     const models::Uuid& asset_uuid);

// For when the asset is at hand (it exists).
pb::tessary::Item item_for_snapshot(const models::Uuid& reference_uuid, const models::Snapshot& snapshot,
                                    const models::Asset& asset);

}  // namespace tessary::db
