#include "testing/io_stepping.h"

#include "actor/actor.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/local/connect_pair.hpp>
#include <asio/local/stream_protocol.hpp>
#include <asio/write.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>

namespace {

using actor::testing::Latch;
using actor::testing::Log;
using actor::testing::settle;

struct HoldAtomically {
  using Result = void;
};
struct HoldBeside {
  using Result = int;
};
struct StartJob {
  using Result = void;
};
struct Mark {
  using Result = void;
  std::string text;
};
struct Double {
  using Result = int;
  int value;
};
struct Ask {
  using Result = void;
};

// Each hold waits for its own latch; the job is spawned work of the actor's
// own that also waits for a latch.
struct Scheduled : actor::Actor<Scheduled> {
  Log* log;
  Latch* atomic_latch;
  Latch* beside_latch;
  Latch* job_latch;

  actor::Atomic<void> handle(HoldAtomically, actor::Context<Scheduled>& context) { return {hold_atomically(context)}; }
  actor::Spawned<int> handle(HoldBeside, actor::Context<Scheduled>&) { return {hold_beside()}; }
  void handle(StartJob, actor::Context<Scheduled>& context) { context.spawn(job(context)); }
  void handle(Mark mark, actor::Context<Scheduled>&) { log->push_back(mark.text); }
  int handle(Double d, actor::Context<Scheduled>&) {
    log->push_back("double");
    return d.value * 2;
  }
  // Asks itself through its own context once the job latch opens.
  void handle(Ask, actor::Context<Scheduled>& context) { context.spawn(ask(context)); }

  asio::awaitable<void> hold_atomically(actor::Context<Scheduled>& context) {
    context.spawn(note("spawned during atomic"));
    context.notify(Mark{"notified"});
    co_await atomic_latch->wait();
    log->push_back("atomic end");
  }
  asio::awaitable<int> hold_beside() {
    co_await beside_latch->wait();
    log->push_back("beside end");
    co_return 5;
  }
  asio::awaitable<void> job(actor::Context<Scheduled>&) {
    co_await job_latch->wait();
    log->push_back("job end");
  }
  asio::awaitable<void> note(std::string text) {
    log->push_back(text);
    co_return;
  }
  asio::awaitable<void> ask(actor::Context<Scheduled>& context) {
    co_await job_latch->wait();
    auto reply = co_await context.deliver(Double{21});
    log->push_back("delivered " + std::to_string(reply.value_or(-1)));
  }
};

class scheduling : public ::testing::Test {
 protected:
  asio::io_context io;
  Log log;
  Latch atomic_latch{io};
  Latch beside_latch{io};
  Latch job_latch{io};
  actor::System system{io};

  actor::Address<Scheduled> start_actor() {
    return actor::start(system, Scheduled{{}, &log, &atomic_latch, &beside_latch, &job_latch}, 16);
  }
};

TEST_F(scheduling, an_atomic_handler_holds_back_the_mailbox_and_spawned_work) {
  auto address = start_actor();
  address.post(StartJob{});
  address.post(HoldAtomically{});
  address.post(Mark{"mailbox"});
  settle(io);
  job_latch.open();  // the job could go on now, but must not while the hold runs
  settle(io);
  EXPECT_TRUE(log.empty()) << log.front();

  atomic_latch.open();
  settle(io);
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.front(), "atomic end");
  EXPECT_EQ(log.size(), 5u);
  EXPECT_NE(std::find(log.begin(), log.end(), "job end"), log.end());
  EXPECT_NE(std::find(log.begin(), log.end(), "spawned during atomic"), log.end());
  // Messages of its own context come before those of the mailbox.
  EXPECT_LT(std::find(log.begin(), log.end(), "notified"), std::find(log.begin(), log.end(), "mailbox"));
}

TEST_F(scheduling, a_spawned_handler_runs_beside_the_mailbox_and_replies_when_it_ends) {
  auto address = start_actor();
  std::optional<int> reply;
  asio::co_spawn(
      io, [&]() -> asio::awaitable<void> { reply = (co_await address.send(HoldBeside{})).value(); }, asio::detached);
  settle(io);
  address.post(Mark{"mailbox"});
  settle(io);
  EXPECT_EQ(log, Log{"mailbox"});
  EXPECT_FALSE(reply);

  beside_latch.open();
  settle(io);
  EXPECT_EQ(log, (Log{"mailbox", "beside end"}));
  EXPECT_EQ(reply, 5);
}

TEST_F(scheduling, own_context_messages_bypass_the_mailbox_and_its_capacity) {
  auto address = start_actor();
  address.post(Ask{});
  settle(io);
  address.post(HoldAtomically{});
  settle(io);
  job_latch.open();  // held back by the atomic handler
  settle(io);
  for (int i = 0; i < 20; ++i) address.post(Mark{std::to_string(i)});
  atomic_latch.open();
  settle(io);

  // The job delivers Double when the hold ends; through the mailbox it would
  // come after twenty marks and have had to wait for room.
  Log expected{"atomic end", "spawned during atomic", "notified", "double"};
  for (int i = 0; i < 20; ++i) expected.push_back(std::to_string(i));
  expected.push_back("delivered 42");
  EXPECT_EQ(log, expected);
}

// Work of the actor's own resumes in the very handler that completes its
// operation while the gate is open: no further turn of the io_context.
struct Reading : actor::Actor<Reading> {
  asio::local::stream_protocol::socket* socket;
  std::size_t* read;
  void started(actor::Context<Reading>& context) { context.spawn(read_one()); }
  asio::awaitable<void> read_one() {
    char byte = 0;
    auto [error, size] =
        co_await socket->async_read_some(asio::buffer(&byte, 1), asio::experimental::as_tuple(asio::use_awaitable));
    *read = error ? 0 : size;
  }
};

TEST_F(scheduling, spawned_work_resumes_in_the_turn_that_completes_its_operation) {
  asio::local::stream_protocol::socket ours(io), peer(io);
  asio::local::connect_pair(ours, peer);
  std::size_t read = 0;
  auto address = actor::start(system, Reading{{}, &ours, &read}, 4);
  settle(io);  // the work waits for the byte
  ASSERT_EQ(read, 0u);

  asio::write(peer, asio::buffer("x", 1));
  if (io.stopped()) io.restart();
  io.run_one();  // the reactor's turn: the read completes and the work goes on
  EXPECT_EQ(read, 1u);
}

}  // namespace
