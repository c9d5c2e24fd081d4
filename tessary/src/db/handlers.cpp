/*
 * Handles each database message on the database thread. Most handlers call prepare first, then
 * read through the Database helpers or the Gateway, and return a result or the first DatabaseError
 * met. DB_TRY_ASSIGN and DB_TRY unwrap a DbResult and return its error at once. Touches collects
 * records a handler has read and is written through the gateway: either on its own, or through
 * touches.batch() in the same write as the handler's own save. Removing references takes one of
 * two paths: keeping assets and deleting only snapshots that no remaining reference uses, or
 * purging whole assets with every record of them.
 */
#include "tessary/db/handlers.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

#include "tessary/log/log.h"
#include "touch.h"
#include "log_target.h"

namespace tessary::db {

namespace {

// `name` is the name a declaration introduces, which parentheses would break.
// NOLINTBEGIN(bugprone-macro-parentheses)
#define DB_TRY_ASSIGN(name, expression)                                         \
  auto name##_result = (expression);                                            \
  if (!name##_result) return std::unexpected(std::move(name##_result.error())); \
  auto name = std::move(*name##_result)
// NOLINTEND(bugprone-macro-parentheses)

#define DB_TRY(expression)                                 \
  if (auto try_result = (expression); !try_result) {       \
    return std::unexpected(std::move(try_result.error())); \
  }

// keys holds the references asked for, and pairs holds their (asset, transformation) snapshots,
// both deduplicated by the sets.
RemoveReferences::Result remove_keeping_assets(Database& database, const std::vector<models::Reference>& found) {
  SnapshotPairSet pairs;
  UuidSet keys;
  for (const auto& reference : found) {
    pairs.insert({reference.asset_uuid, reference.transformation_uuid});
    keys.insert(reference.key);
  }
  // For example, if R1 and R2 both use (A, nil) and only R1 is removed, the lookup returns both;
  // R2 is not in keys, so (A, nil) is erased and its snapshot stays.
  DB_TRY_ASSIGN(sharing, database.references_of_pairs(pairs));
  // A pair still used by a reference that stays keeps its snapshot.
  for (const auto& reference : sharing) {
    if (!keys.contains(reference.key)) {
      pairs.erase({reference.asset_uuid, reference.transformation_uuid});
    }
  }
  UuidSet candidates;
  // Only transformations of snapshots that are really going become candidates.
  for (const auto& pair : pairs) candidates.insert(pair.transformation_uuid);
  // A transformation that another asset's snapshot or reference still names
  // stays: deleting it would leave that record naming nothing.
  const UuidSet transformations = database.unnamed_transformations(candidates, keys, pairs);
  DB_TRY(database.gateway().delete_records(keys, pairs, transformations));
  // Reports the reference keys and snapshot pairs that were deleted.
  return RemoveReferencesResult{std::move(keys), std::move(pairs)};
}

// Widens the removal to whole assets. Every asset named by a found reference loses all of its
// references, not just the ones asked for, along with all of its snapshots and the asset itself.
RemoveReferences::Result remove_with_assets(Database& database, const std::vector<models::Reference>& found) {
  UuidSet assets;
  for (const auto& reference : found) assets.insert(reference.asset_uuid);
  // If two references point to asset A and only one is asked for, both are removed.
  DB_TRY_ASSIGN(references, database.references_of_assets(assets));
  std::vector<models::Snapshot> snapshots;
  for (const auto& asset : assets) {
    DB_TRY_ASSIGN(of_asset, database.snapshots_of_asset(asset));
    std::move(of_asset.begin(), of_asset.end(), std::back_inserter(snapshots));
  }
  Touches touches;
  touches.touch_all(snapshots);
  touches.write(database.gateway());

  // Candidates come from the references and snapshots being deleted; unnamed_transformations keeps
  // any that a remaining record still names.
  UuidSet candidates;
  UuidSet keys;
  SnapshotPairSet pairs;
  for (const auto& reference : references) {
    candidates.insert(reference.transformation_uuid);
    keys.insert(reference.key);
  }
  for (const auto& snapshot : snapshots) {
    candidates.insert(snapshot.transformation_uuid);
    pairs.insert({snapshot.asset_uuid, snapshot.transformation_uuid});
  }
  const UuidSet transformations = database.unnamed_transformations(candidates, keys, pairs);
  DB_TRY(database.gateway().delete_records_and_assets(keys, pairs, transformations, assets));
  return RemoveReferencesResult{std::move(keys), std::move(pairs)};
}

}  // namespace

FetchAll::Result handle(Database& database, const FetchAll& message) {
  database.prepare();
  Gateway& gateway = database.gateway();
  const LibraryIndex* index = database.index();
  // A listing given up touches nothing: no record of it reaches a client.
  if (index != nullptr) {
    // Too many references gives empty lists and ListingOverLimit{0, count} before anything is
    // read.
    if (index->reference_count() > message.reference_limit) {
      return FetchAllResult{{}, {}, {}, ListingOverLimit{0, index->reference_count()}};
    }
    // The byte limit is checked only when the message asks for listed bytes.
    if (message.listed_bytes) {
      if (auto over = index->listing_over_limit(message.listed_bytes, message.byte_limit)) {
        return FetchAllResult{{}, {}, {}, *over};
      }
    }
  }
  // An indexed library has had every row checked: its references are in the
  // index, and each other kind is read from its own range of keys. Otherwise
  // every row is scanned for each kind, and meets a broken row on the way.
  DB_TRY_ASSIGN(references, index != nullptr ? DbResult<std::vector<models::Reference>>(index->references())
                                             : gateway.list_references());
  DB_TRY_ASSIGN(assets, index != nullptr ? gateway.list_assets_in_range() : gateway.list_assets());
  Touches touches;
  touches.touch_all(assets);
  // If reading snapshots fails, the asset touches gathered so far are written before the error is
  // returned.
  auto snapshots_read = index != nullptr ? gateway.list_snapshots_in_range() : gateway.list_snapshots();
  if (!snapshots_read) {
    touches.write(gateway);
    return std::unexpected(std::move(snapshots_read.error()));
  }
  auto snapshots = std::move(*snapshots_read);
  // Without an index, the same byte check runs on a throwaway LibraryIndex filled from the records
  // just read.
  if (index == nullptr && message.listed_bytes) {
    // Sized from the records read, as an index built from them would.
    LibraryIndex read;
    for (const auto& asset : assets) read.asset_written(asset);
    for (const auto& reference : references) read.reference_written(reference);
    for (const auto& snapshot : snapshots) read.snapshot_written(snapshot);
    if (auto over = read.listing_over_limit(message.listed_bytes, message.byte_limit)) {
      return FetchAllResult{{}, {}, {}, *over};
    }
  }
  // Touches are written only on a successful listing, once for assets and snapshots together.
  touches.touch_all(snapshots);
  touches.write(gateway);
  // "Fetehed" and "assetes" as the line has always read; log readers match it.
  log::debug(LOG_TARGET, "Fetehed {} references, {} assetes, {} snapshots", references.size(), assets.size(),
             snapshots.size());
  return FetchAllResult{std::move(references), std::move(assets), std::move(snapshots), std::nullopt};
}

AddReference::Result handle(Database& database, const AddReference& message) {
  database.prepare();
  Gateway& gateway = database.gateway();
  // A uuid that is already stored is refused, and the stored reference is returned inside
  // ReferenceExists.
  DB_TRY_ASSIGN(existing, database.stored_reference(message.uuid));
  if (existing) return std::unexpected(DatabaseError{DatabaseError::ReferenceExists{*existing}});

  DB_TRY_ASSIGN(matching, database.assets_at(message.url));
  // The touches go in the same write as the new reference.
  Touches touches;
  touches.touch_all(matching);
  AddReferenceResult result;
  std::optional<models::Snapshot> snapshot;
  if (matching.empty()) {
    // No asset has this url, so a new one is made with a random v4 key and the current time.
    result.asset = models::Asset::create(models::Uuid::random_v4(), message.url, models::timestamp_now());
    result.asset_created = true;
  } else {
    // Key order makes the choice stable when several assets share a path.
    result.asset = std::move(matching.front());
    // Only the snapshot with a nil transformation is looked for.
    auto found = gateway.get_snapshot(result.asset.key, models::Uuid::nil());
    if (!found) {
      // On a failed read, the touches gathered so far are written on their own.
      touches.write(gateway);
      return std::unexpected(std::move(found.error()));
    }
    auto& stored = *found;
    if (stored) touches.touch(*stored);
    snapshot = std::move(stored);
  }
  if (snapshot) {
    result.snapshot = std::move(*snapshot);
  } else {
    // The asset has no nil-transformation snapshot, so one is made and flagged as created.
    result.snapshot = models::Snapshot::create(result.asset.key, models::Uuid::nil(), models::timestamp_now());
    result.snapshot_created = true;
  }
  // A new reference always gets a nil transformation.
  result.reference = models::Reference{message.uuid, result.asset.key, models::Uuid::nil()};
  DB_TRY(gateway.save_new_reference(result.asset_created, result.asset, result.snapshot_created, result.snapshot,
                                    result.reference, &touches.batch()));
  return result;
}

DuplicateReference::Result handle(Database& database, const DuplicateReference& message) {
  database.prepare();
  Gateway& gateway = database.gateway();
  DB_TRY_ASSIGN(source, database.stored_reference(message.source));
  if (!source) return std::unexpected(DatabaseError{DatabaseError::SourceReferenceMissing{}});
  // The copy takes the source's asset and transformation; if a reference is already stored under
  // dest, it is replaced.
  return gateway.put_reference(models::Reference{message.dest, source->asset_uuid, source->transformation_uuid});
}

RemoveReferences::Result handle(Database& database, const RemoveReferences& message) {
  database.prepare();
  DB_TRY_ASSIGN(found, database.stored_references(message.uuids));
  // purge_asset picks the path that also deletes the assets and all their records.
  return message.purge_asset ? remove_with_assets(database, found) : remove_keeping_assets(database, found);
}

SaveGenerationResult::Result handle(Database& database, SaveGenerationResult message) {
  database.prepare();
  Gateway& gateway = database.gateway();
  // A message without a transformation refers to the nil-transformation snapshot.
  const SnapshotPair pair{message.asset.key, message.transformation_uuid.value_or(models::Uuid::nil())};
  DB_TRY_ASSIGN(stored, gateway.get_snapshot(pair.asset_uuid, pair.transformation_uuid));
  // A result for a snapshot that is not stored fails with SnapshotMissing and writes nothing.
  if (!stored) return std::unexpected(DatabaseError{DatabaseError::SnapshotMissing{pair}});
  models::Snapshot snapshot = std::move(*stored);
  // Written with the save below, which stores the same snapshot again.
  Touches touches;
  touches.touch(snapshot);
  if (message.thumbnail) {
    snapshot.state = models::SnapshotState::Finished;
    snapshot.url = std::move(message.thumbnail);
  } else {
    // The old url stays: a snapshot that once succeeded still has its file.
    snapshot.state = models::SnapshotState::Failed;
    // The sum is computed as int and cast back to 8 bits, so 255 tries become 0.
    snapshot.num_tries = static_cast<std::uint8_t>(snapshot.num_tries + 1);
  }
  DB_TRY(save_snapshot_and_changed_asset(gateway, message.asset, snapshot, touches));
  // References are read after the save, so the reply lists everyone who uses this pair.
  DB_TRY_ASSIGN(references, database.references_of_pair(pair));
  return GenerationSaved{std::move(message.asset), std::move(snapshot), std::move(references)};
}

FindAssetByUrl::Result handle(Database& database, const FindAssetByUrl& message) {
  database.prepare();
  DB_TRY_ASSIGN(matching, database.assets_at(message.url));
  Touches touches;
  touches.touch_all(matching);
  touches.write(database.gateway());
  // No match gives none. Otherwise the first match is returned, which is the same one AddReference
  // would pick.
  if (matching.empty()) return std::optional<models::Asset>();
  return std::optional<models::Asset>(std::move(matching.front()));
}

RescheduleAssetSnapshots::Result handle(Database& database, const RescheduleAssetSnapshots& message) {
  database.prepare();
  Gateway& gateway = database.gateway();
  DB_TRY_ASSIGN(snapshots, database.snapshots_of_asset(message.asset.key));
  // Written with the save below, which stores the same snapshots again.
  Touches touches;
  touches.touch_all(snapshots);
  UuidSet transformation_uuids;
  for (auto& snapshot : snapshots) {
    // Size, state and tries are reset, but the url is kept.
    snapshot.width.reset();
    snapshot.height.reset();
    snapshot.state = models::SnapshotState::Scheduled;
    snapshot.num_tries = 0;
    transformation_uuids.insert(snapshot.transformation_uuid);
  }
  DB_TRY(gateway.save_snapshots(snapshots, &touches.batch()));
  // One entry per distinct transformation uuid, in set order; an entry is none when nothing is
  // stored under that uuid.
  DB_TRY_ASSIGN(transformations, gateway.get_transformations(std::vector<models::Uuid>(transformation_uuids.begin(),
                                                                                       transformation_uuids.end())));
  Touches transformation_touches;
  transformation_touches.touch_all(transformations);
  transformation_touches.write(gateway);
  return transformations;
}

ListSnapshotPairs::Result handle(Database& database, const ListSnapshotPairs&) {
  // No prepare here: this is a full scan of every row.
  DB_TRY_ASSIGN(snapshots, database.gateway().list_snapshots());
  SnapshotPairSet pairs;
  for (const auto& snapshot : snapshots) pairs.insert({snapshot.asset_uuid, snapshot.transformation_uuid});
  return pairs;
}

ListUnfinishedSnapshots::Result handle(Database& database, const ListUnfinishedSnapshots&) {
  DB_TRY_ASSIGN(snapshots, database.gateway().list_unfinished_snapshots());
  std::vector<UnfinishedSnapshot> unfinished;
  unfinished.reserve(snapshots.size());
  for (const auto& snapshot : snapshots) {
    unfinished.push_back({{snapshot.asset_uuid, snapshot.transformation_uuid}, snapshot.state, snapshot.num_tries});
  }
  return unfinished;
}

ReadSnapshotSources::Result handle(Database& database, const ReadSnapshotSources& message) {
  database.prepare();
  Gateway& gateway = database.gateway();
  DB_TRY_ASSIGN(snapshot, gateway.get_snapshot(message.pair.asset_uuid, message.pair.transformation_uuid));
  if (!snapshot) return std::optional<SnapshotSources>();
  DB_TRY_ASSIGN(asset, gateway.get_asset(message.pair.asset_uuid));
  if (!asset) return std::optional<SnapshotSources>();
  std::optional<models::Transformation> transformation;
  if (!message.pair.transformation_uuid.is_nil()) {
    // Reading a single uuid gives exactly one entry, so front() is that uuid's result.
    DB_TRY_ASSIGN(stored, gateway.get_transformations({message.pair.transformation_uuid}));
    if (!stored.front()) return std::optional<SnapshotSources>();
    transformation = std::move(stored.front());
  }
  // A nil transformation gives sources with no transformation. The result is none if the snapshot,
  // the asset or a named transformation is missing.
  return std::optional<SnapshotSources>(SnapshotSources{std::move(*asset), std::move(transformation)});
}

ReopenForWriting::Result handle(Database& database, const ReopenForWriting&) {
  database.prepare();
  // Returns true only if the gateway reports no failed write after prepare.
  return !database.gateway().write_failed();
}

}  // namespace tessary::db
