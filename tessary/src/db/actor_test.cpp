/*
 * Tests the database actor. Requests queued together are all answered and the later adds of one
 * path share the first one's asset. A duplicate reference is refused. Records survive the actor
 * going away and are read back by a new actor, and a database that cannot be opened starts no
 * actor.
 */
#include "tessary/db/actor.h"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

#include "testing/database.h"

namespace tessary::db {
namespace {

using testing::TempFolder;
using testing::uuid_of;

// The outer expected reports mailbox delivery; the inner Result is the database's own answer.
template <class M>
using Reply = std::expected<typename M::Result, actor::MailboxError>;

// Sends `message` from a coroutine on the main thread and runs the io_context
// until the reply is in.
template <class M>
Reply<M> ask(asio::io_context& io, const DatabaseAddress& address, M message) {
  // Filled by the coroutine once the reply is in; io.run returns only after that.
  std::optional<Reply<M>> reply;
  asio::co_spawn(
      io, [&]() -> asio::awaitable<void> { reply.emplace(co_await address.send(std::move(message))); }, asio::detached);
  // The io_context may already have run out of work, and it will not run again without a restart.
  io.restart();
  io.run();
  return std::move(*reply);
}

TEST(database_actor, serves_requests_in_order_and_keeps_the_records) {
  TempFolder dir;
  asio::io_context io;
  actor::System system(io);
  {
    auto address = start_database_actor(system, dir.path() / "Media" / "Database");
    ASSERT_TRUE(address) << to_string(address.error());

    // Three requests queued at once are handled one after the other.
    std::vector<std::optional<Reply<AddReference>>> added(3);
    for (std::size_t i = 0; i < added.size(); ++i) {
      asio::co_spawn(
          io,
          [&, i]() -> asio::awaitable<void> {
            AddReference message{"/media/a.mp4", uuid_of(static_cast<std::uint8_t>(i + 1))};
            added[i].emplace(co_await address->send(std::move(message)));
          },
          asio::detached);
    }
    io.run();
    // Only the first add creates an asset; the later two reuse its key because the path is the
    // same.
    ASSERT_TRUE(added[0] && added[0]->has_value() && added[0]->value());
    EXPECT_TRUE(added[0]->value()->asset_created);
    for (std::size_t i = 1; i < added.size(); ++i) {
      ASSERT_TRUE(added[i] && added[i]->has_value() && added[i]->value()) << i;
      EXPECT_FALSE(added[i]->value()->asset_created) << i;
      EXPECT_EQ(added[i]->value()->asset.key, added[0]->value()->asset.key);
    }

    // uuid_of(1) was taken by the first add, so the database answers with ReferenceExists while
    // the mailbox delivery itself succeeds.
    const auto taken = ask(io, *address, AddReference{"/media/b.mp4", uuid_of(1)});
    ASSERT_TRUE(taken.has_value());
    EXPECT_TRUE(std::holds_alternative<DatabaseError::ReferenceExists>(taken->error().value));
  }
  // The actor has gone and closed the database: a new one opens it again.
  auto again = start_database_actor(system, dir.path() / "Media" / "Database");
  ASSERT_TRUE(again) << to_string(again.error());
  const auto fetched = ask(io, *again, FetchAll{});
  ASSERT_TRUE(fetched.has_value() && fetched->has_value());
  // Three references, one shared asset and one snapshot were kept after the first actor closed the
  // database.
  EXPECT_EQ(fetched->value().references.size(), 3u);
  EXPECT_EQ(fetched->value().assets.size(), 1u);
  EXPECT_EQ(fetched->value().snapshots.size(), 1u);
}

TEST(database_actor, a_database_that_cannot_be_opened_starts_no_actor) {
  TempFolder dir;
  // The holder keeps the database open, and while it does the actor's own open fails with a
  // Storage error.
  auto holder = open_database(dir.path() / "Database");
  ASSERT_TRUE(holder);
  asio::io_context io;
  actor::System system(io);
  const auto address = start_database_actor(system, dir.path() / "Database");
  ASSERT_FALSE(address);
  EXPECT_TRUE(std::holds_alternative<DatabaseError::Storage>(address.error().value));
}

}  // namespace
}  // namespace tessary::db
