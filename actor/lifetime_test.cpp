/*
 * Tests when an actor started on the main thread runs and when it stops, as seen through its hook
 * counts, its replies and its weak handles. Address and Recipient handles keep it running and weak
 * handles do not. Spawned work keeps it running with no handle left, and queued messages are
 * handled before it stops. A throwing handler stops it, and a Starter hands out addresses before
 * the actor exists. Destroying the io_context while the actor is busy destroys the actor without
 * resuming the waiting sender. Tracked reports to a Hooks record kept by the fixture, and Wait and
 * Hold park on the fixture's Latch.
 */
#include "testing/io_stepping.h"

#include "actor/actor.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <unordered_set>

namespace {

using actor::MailboxError;
using actor::testing::Latch;
using actor::testing::settle;

struct Ping {
  using Result = int;
  int value;
};
struct Item {
  using Result = void;
};
struct Wait {
  using Result = void;
};
struct Fail {
  using Result = void;
};
struct Hold {
  using Result = void;
};

// Owned by the test, not the actor, so it can still be read after the actor is destroyed.
struct Hooks {
  int started = 0;
  int stopped = 0;
  bool destroyed = false;
};

struct Tracked : actor::Actor<Tracked> {
  Hooks* hooks;
  Latch* latch;

  Tracked(Hooks* h, Latch* l) : hooks(h), latch(l) {}
  // Nulls the source's hooks so that only the last moved-to instance sets destroyed; start() takes
  // Tracked by value, and the moved-from temporaries would otherwise set destroyed at once.
  Tracked(Tracked&& other) noexcept : hooks(std::exchange(other.hooks, nullptr)), latch(other.latch) {}
  ~Tracked() {
    if (hooks) hooks->destroyed = true;
  }

  void started(actor::Context<Tracked>&) { ++hooks->started; }
  void stopped(actor::Context<Tracked>&) { ++hooks->stopped; }
  int handle(Ping ping, actor::Context<Tracked>&) { return ping.value; }
  void handle(Item, actor::Context<Tracked>&) {}
  // The handler returns at once; the spawned latch wait goes on beside later messages.
  void handle(Wait, actor::Context<Tracked>& context) { context.spawn(wait()); }
  void handle(Fail, actor::Context<Tracked>&) { throw std::logic_error("handler fault"); }
  // Atomic: until the latch opens, the actor takes no further message.
  actor::Atomic<void> handle(Hold, actor::Context<Tracked>&) { return {wait()}; }

  asio::awaitable<void> wait() { co_await latch->wait(); }
};

class lifetime : public ::testing::Test {
 protected:
  asio::io_context io;
  Hooks hooks;
  Latch latch{io};
  actor::System system{io};

  actor::Address<Tracked> start_tracked() { return actor::start(system, Tracked(&hooks, &latch), 16); }
};

TEST_F(lifetime, stops_once_the_last_strong_handle_goes_with_started_and_stopped_once) {
  auto address = start_tracked();
  auto copy = address;
  auto recipient = address.recipient<Ping>();
  auto weak = address.downgrade();
  auto weak_recipient = recipient.downgrade();
  settle(io);
  EXPECT_EQ(hooks.started, 1);
  ASSERT_TRUE(weak.upgrade());
  ASSERT_TRUE(weak_recipient.upgrade());

  address = copy;  // self-assignment of the same actor must not lose a count
  { auto dropped = std::move(address); }
  // Assigning a null Address releases copy's count; the Ping recipient is now the only strong
  // handle.
  copy = actor::Address<Tracked>(nullptr);
  settle(io);
  EXPECT_EQ(hooks.stopped, 0) << "the recipient still holds it";

  std::optional<std::expected<int, MailboxError>> reply;
  asio::co_spawn(
      io, [&]() -> asio::awaitable<void> { reply = co_await recipient.send(Ping{4}); }, asio::detached);
  settle(io);
  EXPECT_EQ(reply, 4);

  { auto dropped = std::move(recipient); }
  // The recipient was the last strong handle, so the actor stops, runs stopped once and is
  // destroyed.
  settle(io);
  EXPECT_EQ(hooks.started, 1);
  EXPECT_EQ(hooks.stopped, 1);
  EXPECT_TRUE(hooks.destroyed);
  EXPECT_FALSE(weak.upgrade());
  EXPECT_FALSE(weak_recipient.upgrade());
}

TEST_F(lifetime, spawned_work_keeps_the_actor_running_without_any_handle) {
  // The Address is a temporary, so no handle is left after the post; only the spawned wait keeps
  // the actor.
  start_tracked().post(Wait{});
  settle(io);
  EXPECT_EQ(hooks.stopped, 0);
  latch.open();
  settle(io);
  EXPECT_EQ(hooks.stopped, 1);
}

TEST_F(lifetime, queued_messages_are_handled_before_an_unreferenced_actor_stops) {
  std::optional<std::expected<int, MailboxError>> reply;
  {
    auto address = start_tracked();
    // The coroutine's copy of the address is the only one left once the block ends, so the actor
    // must still answer the queued Ping before it stops.
    asio::co_spawn(
        io, [&, address]() -> asio::awaitable<void> { reply = co_await address.send(Ping{9}); }, asio::detached);
  }
  settle(io);
  EXPECT_EQ(reply, 9);
  EXPECT_EQ(hooks.stopped, 1);
}

TEST_F(lifetime, a_failing_handler_stops_an_unsupervised_actor) {
  auto address = start_tracked();
  std::optional<std::expected<void, MailboxError>> reply;
  asio::co_spawn(
      io, [&]() -> asio::awaitable<void> { reply = co_await address.send(Fail{}); }, asio::detached);
  settle(io);
  // The handler threw without replying; its dropped ReplySender settles the request as Closed.
  EXPECT_EQ(reply, std::unexpected(MailboxError::Closed));
  EXPECT_EQ(hooks.stopped, 1);
  EXPECT_FALSE(address.connected());
}

TEST_F(lifetime, a_starter_dropped_before_start_leaves_its_address_dead) {
  std::optional<actor::Address<Tracked>> early;
  actor::WeakAddress<Tracked> weak;
  {
    actor::Starter<Tracked> starter(system, 16);
    early = starter.context().address();
    weak = starter.context().weak_address();
    // The Starter is dropped without start(), so this Item is never handled and started stays 0.
    early->post(Item{});
  }
  std::optional<std::expected<int, MailboxError>> reply;
  asio::co_spawn(
      io, [&]() -> asio::awaitable<void> { reply = co_await early->send(Ping{1}); }, asio::detached);
  settle(io);
  EXPECT_EQ(reply, std::unexpected(MailboxError::Closed));
  EXPECT_FALSE(weak.upgrade());
  EXPECT_EQ(hooks.started, 0);
}

TEST_F(lifetime, a_starter_hands_out_its_address_before_the_actor_exists) {
  actor::Starter<Tracked> starter(system, 16);
  auto weak = starter.context().weak_address();
  std::optional<std::expected<int, MailboxError>> reply;
  asio::co_spawn(
      io, [&, early = starter.context().address()]() -> asio::awaitable<void> { reply = co_await early.send(Ping{2}); },
      asio::detached);
  settle(io);
  EXPECT_FALSE(reply);  // queued until the actor starts

  auto address = starter.start(Tracked(&hooks, &latch));
  settle(io);
  EXPECT_EQ(reply, 2);
  // A weak address taken before start() leads to the same actor that start() returns.
  EXPECT_EQ(weak.upgrade(), address);
}

TEST_F(lifetime, weak_recipients_are_equal_while_their_actor_runs_and_hash_alike) {
  auto first = start_tracked();
  auto second = start_tracked();
  auto a = first.recipient<Item>().downgrade();
  auto b = first.recipient<Item>().downgrade();
  auto c = second.recipient<Item>().downgrade();
  EXPECT_TRUE(a == b);
  EXPECT_EQ(std::hash<actor::WeakRecipient<Item>>{}(a), std::hash<actor::WeakRecipient<Item>>{}(b));
  // a and b came from separate recipient() calls but hash and compare by the actor's identity.
  EXPECT_FALSE(a == c);

  std::unordered_set<actor::WeakRecipient<Item>> set{a, b, c};
  EXPECT_EQ(set.size(), 2u);

  second = actor::Address<Tracked>(nullptr);
  settle(io);
  // Equality needs both sides alive, so even an entry compared with itself is unequal once its
  // actor stopped.
  EXPECT_FALSE(c == c) << "an entry of a stopped actor equals none";
  EXPECT_TRUE(a == b);
}

// Wait spawns a latch wait, Hold then blocks the actor, and the Ping sits queued behind it. The
// latch never opens, so the io_context's teardown must orphan the waiting sender and release the
// actor.
TEST(teardown, destroying_the_io_context_under_busy_actors_releases_everything) {
  Hooks hooks;
  bool sender_resumed = false;
  {
    asio::io_context io;
    Latch latch(io);
    actor::System system(io);
    auto address = actor::start(system, Tracked(&hooks, &latch), 16);
    address.post(Wait{});
    address.post(Hold{});
    asio::co_spawn(
        io,
        [&, address]() -> asio::awaitable<void> {
          co_await address.send(Ping{1});
          sender_resumed = true;
        },
        asio::detached);
    settle(io);
  }
  EXPECT_TRUE(hooks.destroyed);
  // The orphaned request drops its handler without posting it, so the coroutine never resumes.
  EXPECT_FALSE(sender_resumed);
}

}  // namespace
