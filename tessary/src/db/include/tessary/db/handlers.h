#pragma once
// The work of each database request, on an open database: one overload of
// `handle` for each message of messages.h. The database actor hands each
// message it receives to its overload, on its thread, one at a time; they are
// free functions so that the same work can be driven without an actor (tests,
// tools). Each first lets the database recover from a write that failed
// before it.
//
// A failing step ends the handling with its error; what earlier steps wrote
// (touches, batches) stays written.

#include "tessary/db/database.h"
#include "tessary/db/messages.h"

namespace tessary::db {

FetchAll::Result handle(Database& database, const FetchAll& message);
AddReference::Result handle(Database& database, const AddReference& message);
DuplicateReference::Result handle(Database& database, const DuplicateReference& message);
RemoveReferences::Result handle(Database& database, const RemoveReferences& message);
SaveGenerationResult::Result handle(Database& database, SaveGenerationResult message);
FindAssetByUrl::Result handle(Database& database, const FindAssetByUrl& message);
RescheduleAssetSnapshots::Result handle(Database& database, const RescheduleAssetSnapshots& message);
ListSnapshotPairs::Result handle(Database& database, const ListSnapshotPairs& message);
ListUnfinishedSnapshots::Result handle(Database& database, const ListUnfinishedSnapshots& message);
ReadSnapshotSources::Result handle(Database& database, const ReadSnapshotSources& message);
ReopenForWriting::Result handle(Database& database, const ReopenForWriting& message);

}  // namespace tessary::db
