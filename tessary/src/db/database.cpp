/*
 * Database answers library lookups through a Gateway, using an in-memory LibraryIndex when one
 * could be built. build_index fills the index from report_all and then makes it the gateway's
 * observer. Each lookup either asks the index for keys and reads rows by key, or falls back to
 * gateway queries and scans. prepare must run before work after a failed write, since reopening
 * the gateway also rebuilds the index. With Lookups::Scanning no index is kept.
 */
#include "tessary/db/database.h"

#include <algorithm>

#include "tessary/log/log.h"
#include "tessary/paths/compare.h"
#include "log_target.h"

namespace tessary::db {

namespace {

// Keys with no stored record come back empty and are dropped; a read error is passed on whole.
template <class T>
DbResult<std::vector<T>> present_only(DbResult<std::vector<std::optional<T>>> read) {
  if (!read) return std::unexpected(std::move(read.error()));
  std::vector<T> records;
  records.reserve(read->size());
  for (auto& record : *read) {
    if (record) records.push_back(std::move(*record));
  }
  return records;
}

}  // namespace

Database::Database(Gateway gateway, Lookups lookups) : gateway_(std::move(gateway)), lookups_(lookups) {
  build_index();
}

void Database::build_index() {
  // The observer is detached before the index is freed, so the gateway never holds a pointer to a
  // destroyed index.
  gateway_.set_observer(nullptr);
  index_.reset();
  if (lookups_ == Lookups::Scanning) return;
  auto index = std::make_unique<LibraryIndex>();
  // An error, or `false` when a row's key differs from its record's, leaves index_ empty, and
  // lookups go to the gateway.
  const auto complete = gateway_.report_all(*index);
  if (!complete || !*complete) {
    // Lookups scan instead, and meet the same row with the same error.
    log::debug(
        LOG_TARGET, "Library not indexed: {}",
        complete ? std::string("a row is stored under another key than its record's") : to_string(complete.error()));
    return;
  }
  index_ = std::move(index);
  // Attached only once the index is complete.
  gateway_.set_observer(index_.get());
}

void Database::prepare() {
  if (!gateway_.write_failed()) return;
  // A write that reported a failure may still have reached the log; the
  // index is built again from what the reopened database holds.
  if (gateway_.reopen_after_failure()) build_index();
}

DbResult<std::vector<models::Reference>> Database::stored_references(const std::vector<models::Uuid>& keys) {
  // A reference is its key and its pair, all of which the index keeps: no
  // row needs reading again.
  if (index_) return index_->references_of(keys);
  // Keys with no stored reference are left out of the result.
  return present_only(gateway_.get_references(keys));
}

DbResult<std::optional<models::Reference>> Database::stored_reference(const models::Uuid& key) {
  // Most keys asked for are new ones: the index answers without a read that
  // would search every level of the database for a key it does not hold.
  if (!index_) return gateway_.get_reference(key);
  return index_->reference(key);
}

DbResult<std::vector<models::Asset>> Database::assets_at(const std::string& path) {
  if (!index_) {
    auto assets = gateway_.list_assets();
    if (assets) {
      // Paths are matched with same_path, not plain string equality.
      std::erase_if(*assets, [&](const models::Asset& asset) { return !paths::same_path(asset.url, path); });
    }
    return assets;
  }
  std::vector<models::Asset> assets;
  // The index gives the asset keys at the path. Each asset is read by key, a missing one is
  // skipped, and the first read error ends the lookup.
  for (const auto& key : index_->assets_at(path)) {
    auto asset = gateway_.get_asset(key);
    if (!asset) return std::unexpected(std::move(asset.error()));
    if (auto& stored = *asset) assets.push_back(std::move(*stored));
  }
  return assets;
}

DbResult<std::vector<models::Snapshot>> Database::snapshots_of_asset(const models::Uuid& asset) {
  if (!index_) {
    auto snapshots = gateway_.list_snapshots();
    if (snapshots) {
      std::erase_if(*snapshots, [&](const models::Snapshot& snapshot) { return snapshot.asset_uuid != asset; });
    }
    return snapshots;
  }
  // With an index, the gateway's per-asset query is used instead of filtering the full list.
  return gateway_.list_snapshots_of_asset(asset);
}

DbResult<std::vector<models::Reference>> Database::references_of_pair(const SnapshotPair& pair) {
  if (!index_) return gateway_.list_references_of_pair(pair.asset_uuid, pair.transformation_uuid);
  return stored_references(index_->references_of_pair(pair));
}

DbResult<std::vector<models::Reference>> Database::references_of_pairs(const SnapshotPairSet& pairs) {
  if (!index_) return gateway_.list_references_of_pairs(pairs);
  std::vector<models::Uuid> keys;
  for (const auto& pair : pairs) {
    const auto of_pair = index_->references_of_pair(pair);
    keys.insert(keys.end(), of_pair.begin(), of_pair.end());
  }
  // Keys from several pairs are sorted, so the lookup gets them in ascending order whatever the
  // set's iteration order.
  std::sort(keys.begin(), keys.end());
  return stored_references(keys);
}

DbResult<std::vector<models::Reference>> Database::references_of_assets(const UuidSet& assets) {
  if (!index_) return gateway_.list_references_of_assets(assets);
  std::vector<models::Uuid> keys;
  for (const auto& asset : assets) {
    const auto of_asset = index_->references_of_asset(asset);
    keys.insert(keys.end(), of_asset.begin(), of_asset.end());
  }
  std::sort(keys.begin(), keys.end());
  return stored_references(keys);
}

// Returns the candidates that no remaining reference or snapshot names once the leaving ones are
// set aside. For example, a transformation named only by a reference in leaving_references is
// returned. With no candidates, the result is empty without any lookup.
UuidSet Database::unnamed_transformations(const UuidSet& candidates, const UuidSet& leaving_references,
                                          const SnapshotPairSet& leaving_snapshots) {
  UuidSet unnamed;
  if (candidates.empty()) return unnamed;
  if (index_) {
    for (const auto& transformation : candidates) {
      if (!index_->names_transformation(transformation, leaving_references, leaving_snapshots)) {
        unnamed.insert(transformation);
      }
    }
    return unnamed;
  }
  auto references = gateway_.list_references();
  auto snapshots = gateway_.list_snapshots();
  // If either list cannot be read, the result is an empty set, and no candidate is reported as
  // unnamed.
  if (!references || !snapshots) return unnamed;
  UuidSet named;
  for (const auto& reference : *references) {
    if (!leaving_references.contains(reference.key)) named.insert(reference.transformation_uuid);
  }
  for (const auto& snapshot : *snapshots) {
    if (!leaving_snapshots.contains({snapshot.asset_uuid, snapshot.transformation_uuid})) {
      named.insert(snapshot.transformation_uuid);
    }
  }
  for (const auto& transformation : candidates) {
    if (!named.contains(transformation)) unnamed.insert(transformation);
  }
  return unnamed;
}

}  // namespace tessary::db
