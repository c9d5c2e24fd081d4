#include "tessary/db/actor.h"

#include "diag/fatal.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>

#include "tessary/log/log.h"
#include "log_target.h"

namespace tessary::db {

namespace {

// Hands the database, opened on the caller's thread, to the worker's factory,
// which runs once on the worker thread and indexes the library there, so the
// caller does not wait for a pass over every row.
struct ActorSlot {
  std::mutex mutex;
  std::optional<Gateway> gateway;
};

}  // namespace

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
