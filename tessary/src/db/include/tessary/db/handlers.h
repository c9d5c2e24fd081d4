#pragma once
// The work of each database request, on an open database. The database actor
// calls these on its thread, one at a time; they are free functions so that
// the same work can be driven without an actor (tests, tools). Each first lets
// the database recover from a write that failed before it.
//
// A failing step ends the handling with its error; what earlier steps wrote
// (touches, batches) stays written.

#include "tessary/db/database.h"
#include "tessary/db/messages.h"

namespace tessary::db {

FetchAll::Result handle_fetch_all(Database& database, const FetchAll& message);
AddReference::Result handle_add_reference(Database& database, const AddReference& message);
DuplicateReference::Result handle_duplicate_reference(Database& database, const DuplicateReference& message);
RemoveReferences::Result handle_remove_references(Database& database, const RemoveReferences& message);
SaveGenerationResult::Result handle_save_generation_result(Database& database, SaveGenerationResult message);
FindAssetByUrl::Result handle_find_asset_by_url(Database& database, const FindAssetByUrl& message);
RescheduleAssetSnapshots::Result handle_reschedule_asset_snapshots(Database& database,
                                                                   const RescheduleAssetSnapshots& message);
ListSnapshotPairs::Result handle_list_snapshot_pairs(Database& database, const ListSnapshotPairs& message);
ListUnfinishedSnapshots::Result handle_list_unfinished_snapshots(Database& database,
                                                                 const ListUnfinishedSnapshots& message);
ReadSnapshotSources::Result handle_read_snapshot_sources(Database& database, const ReadSnapshotSources& message);

}  // namespace tessary::db
