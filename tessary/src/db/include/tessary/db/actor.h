#pragma once
// The database actor of one workspace: owns the workspace's Gateway on a
// thread of its own (a synchronous worker with one thread) and is the only
// user of its database. The workspace sends the requests of
// messages.h and awaits each reply; they are handled one at a time in the
// order sent. A request whose sender stopped waiting is dropped unhandled.
//
// The thread, the actor and the open database live while an address exists or
// a request is queued; the database closes on that thread when the actor goes.
// The library's index is built on that thread before the first request.

#include "actor/actor.h"

#include <expected>
#include <filesystem>
#include <utility>

#include "tessary/db/database.h"
#include "tessary/db/handlers.h"
#include "tessary/db/messages.h"

namespace tessary::db {

class DatabaseActor {
 public:
  using Context = actor::SyncContext<DatabaseActor>;

  explicit DatabaseActor(Database database) : database_(std::move(database)) {}

  // Database thread only. Every message of messages.h is handled by its
  // overload in handlers.h.
  template <class Message>
  requires requires(Database& database, Message message) { db::handle(database, std::move(message)); }
  typename Message::Result handle(Message message, Context&) { return db::handle(database_, std::move(message)); }

 private:
  Database database_;
};

using DatabaseAddress = actor::Address<DatabaseActor>;

// Opens the database in `path` (the workspace's "Database" folder) on the
// calling thread and starts the actor's thread. Fails with the Storage error
// of the opening, e.g. when another process holds the database, and then
// starts no thread. Main thread (the workspace's construction).
std::expected<DatabaseAddress, DatabaseError> start_database_actor(actor::System& system, std::filesystem::path path);

}  // namespace tessary::db
