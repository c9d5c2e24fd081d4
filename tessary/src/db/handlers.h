#pragma once
// The work of each database request, on a gateway. The database actor calls
// these on its thread, one at a time; they are free functions so that the same
// work can be driven without an actor (tests, tools).
//
// A failing step ends the handling with its error; what earlier steps wrote
// (touches, batches) stays written.

#include "tessary/src/db/gateway.h"
#include "tessary/src/db/messages.h"

namespace tessary::db {

FetchAll::Result handle_fetch_all(Gateway& gateway, const FetchAll& message);
AddReference::Result handle_add_reference(Gateway& gateway, const AddReference& message);
DuplicateReference::Result handle_duplicate_reference(Gateway& gateway,
                                                      const DuplicateReference& message);
RemoveReferences::Result handle_remove_references(Gateway& gateway,
                                                  const RemoveReferences& message);
SaveGenerationResult::Result handle_save_generation_result(Gateway& gateway,
                                                           SaveGenerationResult message);
FindAssetByUrl::Result handle_find_asset_by_url(Gateway& gateway, const FindAssetByUrl& message);
RescheduleAssetSnapshots::Result handle_reschedule_asset_snapshots(
    Gateway& gateway, const RescheduleAssetSnapshots& message);
ListUnfinishedSnapshots::Result handle_list_unfinished_snapshots(
    Gateway& gateway, const ListUnfinishedSnapshots& message);

}  // namespace tessary::db
