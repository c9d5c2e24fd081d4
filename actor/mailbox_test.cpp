/*
 * Tests the mailbox of a main-thread actor with capacity 16. Send waits for room when the mailbox
 * is full, while post queues beyond it. A send behind or after a stop gets Closed, and a send
 * whose requester cancelled is discarded without being handled. Recorder logs each Mark it
 * handles, Hold blocks it on the latch, and Halt stops it.
 */
#include "testing/io_stepping.h"

#include "actor/actor.h"

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <gtest/gtest.h>

#include <exception>
#include <optional>
#include <string>

namespace {

using actor::MailboxError;
using actor::testing::Latch;
using actor::testing::Log;
using actor::testing::settle;

struct Hold {
  using Result = void;
};
struct Mark {
  using Result = int;
  int value;
};
struct Halt {
  using Result = void;
};

// Records every Mark; Hold keeps it busy until the latch opens.
struct Recorder : actor::Actor<Recorder> {
  Log* log;
  Latch* latch;

  actor::Atomic<void> handle(Hold, actor::Context<Recorder>&) { return {hold()}; }
  int handle(Mark mark, actor::Context<Recorder>&) {
    log->push_back(std::to_string(mark.value));
    return mark.value;
  }
  void handle(Halt, actor::Context<Recorder>& context) { context.stop(); }

  asio::awaitable<void> hold() { co_await latch->wait(); }
};

class mailbox : public ::testing::Test {
 protected:
  asio::io_context io;
  Log log;
  Latch latch{io};
  actor::System system{io};

  actor::Address<Recorder> start_recorder() { return actor::start(system, Recorder{{}, &log, &latch}, 16); }
};

TEST(mailbox_error, reads_as_its_display_text) {
  EXPECT_EQ(actor::to_string(MailboxError::Closed), "Mailbox has closed");
  EXPECT_EQ(actor::to_string(MailboxError::Timeout), "Message delivery timed out");
}

TEST_F(mailbox, send_waits_for_room_at_capacity_while_post_is_queued_beyond_it) {
  auto recorder = start_recorder();
  // Blocks the actor so that the later messages pile up in its mailbox.
  recorder.post(Hold{});
  settle(io);

  // Twenty sends against a capacity of 16 leave four senders waiting for room.
  std::vector<std::optional<int>> replies(20);
  for (int i = 0; i < 20; ++i) {
    asio::co_spawn(
        io,
        [&, i]() -> asio::awaitable<void> {
          auto reply = co_await recorder.send(Mark{i});
          if (reply) replies[i] = *reply;
        },
        asio::detached);
  }
  settle(io);
  // Sixteen sends fill the mailbox; the last four wait for room, so a post
  // made now overtakes them.
  recorder.post(Mark{100});
  latch.open();
  settle(io);

  Log expected;
  for (int i = 0; i < 16; ++i) expected.push_back(std::to_string(i));
  expected.push_back("100");
  for (int i = 16; i < 20; ++i) expected.push_back(std::to_string(i));
  EXPECT_EQ(log, expected);
  // Every send, the four that waited included, gets its own value back.
  for (int i = 0; i < 20; ++i) EXPECT_EQ(replies[i], i);
}

TEST_F(mailbox, send_gives_closed_when_the_actor_stopped_or_stops_before_replying) {
  auto recorder = start_recorder();
  recorder.post(Hold{});
  // Mark{1} is queued behind Halt, so the actor stops before reaching it and the reply is dropped
  // as Closed.
  recorder.post(Halt{});
  std::optional<std::expected<int, MailboxError>> queued_behind_stop;
  std::optional<std::expected<int, MailboxError>> after_stop;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        queued_behind_stop = co_await recorder.send(Mark{1});
        after_stop = co_await recorder.send(Mark{2});
      },
      asio::detached);
  settle(io);
  latch.open();
  settle(io);

  ASSERT_TRUE(queued_behind_stop && after_stop);
  EXPECT_EQ(*queued_behind_stop, std::unexpected(MailboxError::Closed));
  EXPECT_EQ(*after_stop, std::unexpected(MailboxError::Closed));
  EXPECT_FALSE(recorder.connected());
  recorder.post(Mark{3});  // dropped without a fault
  settle(io);
  // Neither Mark reached the handler.
  EXPECT_TRUE(log.empty());
}

TEST_F(mailbox, a_send_whose_requester_gave_up_is_discarded_unhandled) {
  auto recorder = start_recorder();
  recorder.post(Hold{});
  settle(io);

  // Bound to the co_spawn completion, the slot reaches the awaited send. There the Canceller that
  // attach() installed ends the wait with operation_aborted and marks the request abandoned.
  asio::cancellation_signal give_up;
  std::exception_ptr outcome;
  bool finished = false;
  asio::co_spawn(
      io, [&]() -> asio::awaitable<void> { co_await recorder.send(Mark{1}); },
      asio::bind_cancellation_slot(give_up.slot(), [&](std::exception_ptr error) {
        outcome = error;
        finished = true;
      }));
  settle(io);
  give_up.emit(asio::cancellation_type::terminal);
  settle(io);
  ASSERT_TRUE(finished);
  EXPECT_TRUE(outcome);  // the wait ended with an error, not a reply

  recorder.post(Mark{2});
  latch.open();
  settle(io);
  // Mark{1} was abandoned, so the actor skipped it; only the later post is logged.
  EXPECT_EQ(log, Log{"2"});
}

}  // namespace
