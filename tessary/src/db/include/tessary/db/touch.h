#pragma once
// Reads that stamp what they read: each record found gets date_last_accessed
// set to now and is written back at once with a single write. A failed touch
// write is ignored; the returned record carries the new date either way.
// Database thread only.

#include <optional>
#include <vector>

#include "tessary/db/database.h"
#include "tessary/db/gateway.h"
#include "tessary/db/messages.h"

namespace tessary::db {

// Whether the asset's url names `path` under the platform's path rules.
bool url_matches(const models::Asset& asset, const MediaPath& path);

// Whether two assets are the same in all 17 fields (url by url_matches,
// floats numerically, so NaN never equals).
bool assets_equal(const models::Asset& a, const models::Asset& b);

void touch(Gateway& gateway, models::Asset& asset);
void touch(Gateway& gateway, models::Snapshot& snapshot);
void touch(Gateway& gateway, models::Transformation& transformation);

DbResult<std::optional<models::Snapshot>> get_snapshot_touched(Gateway& gateway, const models::Uuid& asset_uuid,
                                                               const models::Uuid& transformation_uuid);
DbResult<std::vector<models::Snapshot>> list_snapshots_touched(Gateway& gateway);
DbResult<std::vector<models::Asset>> list_assets_touched(Gateway& gateway);
DbResult<std::vector<models::Asset>> find_assets_by_url_touched(Database& database, const MediaPath& path);
DbResult<std::vector<models::Snapshot>> list_snapshots_of_asset_touched(Database& database,
                                                                        const models::Uuid& asset_uuid);
void touch_transformations(Gateway& gateway, std::vector<std::optional<models::Transformation>>& transformations);

// Saves the snapshot, and the asset too unless the stored asset equals it.
DbResult<void> save_snapshot_and_changed_asset(Gateway& gateway, models::Asset& asset, models::Snapshot& snapshot);

}  // namespace tessary::db
