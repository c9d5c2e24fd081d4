#include "tessary/db/actor.h"

#include "diag/fatal.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>

#include "tessary/db/handlers.h"
#include "tessary/log/log.h"

namespace tessary::db {

namespace {

constexpr std::string_view LOG_TARGET = "tessary::db::actor";

// Hands the database, opened on the caller's thread, to the worker's factory,
// which runs once on the worker thread and indexes the library there, so the
// caller does not wait for a pass over every row.
struct ActorSlot {
  std::mutex mutex;
  std::optional<Gateway> gateway;
};

}  // namespace

FetchAll::Result DatabaseActor::handle(FetchAll message, Context&) { return handle_fetch_all(database_, message); }
AddReference::Result DatabaseActor::handle(AddReference message, Context&) {
  return handle_add_reference(database_, message);
}
DuplicateReference::Result DatabaseActor::handle(DuplicateReference message, Context&) {
  return handle_duplicate_reference(database_, message);
}
RemoveReferences::Result DatabaseActor::handle(RemoveReferences message, Context&) {
  return handle_remove_references(database_, message);
}
SaveGenerationResult::Result DatabaseActor::handle(SaveGenerationResult message, Context&) {
  return handle_save_generation_result(database_, std::move(message));
}
FindAssetByUrl::Result DatabaseActor::handle(FindAssetByUrl message, Context&) {
  return handle_find_asset_by_url(database_, message);
}
RescheduleAssetSnapshots::Result DatabaseActor::handle(RescheduleAssetSnapshots message, Context&) {
  return handle_reschedule_asset_snapshots(database_, message);
}
ListUnfinishedSnapshots::Result DatabaseActor::handle(ListUnfinishedSnapshots message, Context&) {
  return handle_list_unfinished_snapshots(database_, message);
}
ReadSnapshotSources::Result DatabaseActor::handle(ReadSnapshotSources message, Context&) {
  return handle_read_snapshot_sources(database_, message);
}
ListSnapshotPairs::Result DatabaseActor::handle(ListSnapshotPairs message, Context&) {
  return handle_list_snapshot_pairs(database_, message);
}
ReopenForWriting::Result DatabaseActor::handle(ReopenForWriting, Context&) {
  database_.prepare();
  return !database_.gateway().write_failed();
}

std::expected<DatabaseAddress, DatabaseError> start_database_actor(actor::System& system, std::filesystem::path path) {
  log::debug(LOG_TARGET, "Starting database actor for DB: {}", path.string());
  auto gateway = open_database(std::move(path));
  if (!gateway) return std::unexpected(std::move(gateway.error()));

  auto slot = std::make_shared<ActorSlot>();
  slot->gateway.emplace(std::move(*gateway));
  return actor::start_sync<DatabaseActor>(system, [slot]() -> DatabaseActor {
    const std::lock_guard lock(slot->mutex);
    if (!slot->gateway) {
      // The worker has one thread and asks once; a second request is a bug.
      diag::fatal("It's a single threaded actor, so we should be fine");
    }
    Gateway taken = std::move(*slot->gateway);
    slot->gateway.reset();
    return DatabaseActor(Database(std::move(taken)));
  });
}

}  // namespace tessary::db
