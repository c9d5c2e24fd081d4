/*
 * Tests synchronous workers started with start_sync: Store is built by a factory and handles
 * Record and Block, recording in Journal which values it handled and on which thread it was
 * created, handled and destroyed. The first test checks message order, that a send resumes its
 * requester on the io_context's thread while handling happens elsewhere, and that dropping the
 * last address ends the worker. The second checks that a request cancelled while queued behind
 * Block is never handled.
 */
#include "testing/io_stepping.h"

#include "actor/actor.h"

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace {

using actor::testing::run_until;
using actor::testing::settle;

// What the worker did, seen from the test's thread.
struct Journal {
  // Guards every other field, since the worker thread writes them while the test thread reads
  // them.
  std::mutex mutex;
  std::vector<int> handled;
  std::thread::id created_on;
  std::thread::id handled_on;
  std::thread::id destroyed_on;
};

struct Record {
  using Result = int;
  int value;
};
struct Block {
  using Result = void;
  std::shared_future<void> until;
};

struct Store {
  Journal* journal;

  explicit Store(Journal* j) : journal(j) {
    std::lock_guard lock(journal->mutex);
    journal->created_on = std::this_thread::get_id();
  }
  // Nulling the source's journal makes a moved-from Store's destructor return early, so only the
  // final Store records destroyed_on.
  Store(Store&& other) noexcept : journal(std::exchange(other.journal, nullptr)) {}
  ~Store() {
    if (!journal) return;
    std::lock_guard lock(journal->mutex);
    journal->destroyed_on = std::this_thread::get_id();
  }

  int handle(Record record, actor::SyncContext<Store>&) {
    std::lock_guard lock(journal->mutex);
    journal->handled.push_back(record.value);
    journal->handled_on = std::this_thread::get_id();
    return record.value * 10;
  }
  // Blocks the worker thread until the future is ready, holding back every message queued behind
  // it.
  void handle(Block block, actor::SyncContext<Store>&) { block.until.wait(); }
};

class sync_worker : public ::testing::Test {
 protected:
  asio::io_context io;
  Journal journal;
  actor::System system{io};

  actor::Address<Store> start_store() {
    // The test expects created_on to equal handled_on, so the factory runs on the worker's thread
    // rather than here.
    return actor::start_sync<Store>(system, [this] { return Store(&journal); });
  }
};

TEST_F(sync_worker, handles_messages_in_order_on_its_own_thread_and_ends_with_the_last_address) {
  auto store = start_store();
  for (int i = 0; i < 50; ++i) store.post(Record{i});
  std::optional<std::expected<int, actor::MailboxError>> reply;
  std::thread::id resumed_on;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        reply = co_await store.send(Record{50});
        resumed_on = std::this_thread::get_id();
      },
      asio::detached);
  // reply is set only once the coroutine resumes, so run_until keeps turning io until the worker's
  // answer has come back.
  ASSERT_TRUE(run_until(io, [&] { return reply.has_value(); }));

  EXPECT_EQ(*reply, 500);
  EXPECT_EQ(resumed_on, std::this_thread::get_id());
  std::vector<int> expected(51);
  for (int i = 0; i <= 50; ++i) expected[i] = i;
  {
    std::lock_guard lock(journal.mutex);
    EXPECT_EQ(journal.handled, expected);
    EXPECT_NE(journal.handled_on, std::this_thread::get_id());
    EXPECT_EQ(journal.created_on, journal.handled_on);
  }

  auto weak = store.downgrade();
  // After this assignment the test reads destroyed_on without waiting, expecting the worker
  // finished and the Store destroyed on the worker's thread.
  store = actor::Address<Store>(nullptr);  // joins the worker
  std::lock_guard lock(journal.mutex);
  EXPECT_EQ(journal.destroyed_on, journal.handled_on);
  EXPECT_FALSE(weak.upgrade());
}

TEST_F(sync_worker, discards_a_queued_message_whose_requester_gave_up) {
  auto store = start_store();
  std::promise<void> release;
  // Block is posted first so that Record{1} waits in the queue behind it.
  store.post(Block{release.get_future().share()});

  asio::cancellation_signal give_up;
  bool gave_up = false;
  asio::co_spawn(
      io, [&]() -> asio::awaitable<void> { co_await store.send(Record{1}); },
      asio::bind_cancellation_slot(give_up.slot(), [&](std::exception_ptr error) { gave_up = error != nullptr; }));
  settle(io);
  // Terminal cancellation while Record{1} is still queued; the completion handler sees an
  // exception and sets gave_up.
  give_up.emit(asio::cancellation_type::terminal);
  ASSERT_TRUE(run_until(io, [&] { return gave_up; }));
  // Block is released only after the requester gave up, so Record{1} reaches the worker with no
  // one waiting; handled == {2} expects it discarded.
  release.set_value();

  std::optional<std::expected<int, actor::MailboxError>> reply;
  asio::co_spawn(
      io, [&]() -> asio::awaitable<void> { reply = co_await store.send(Record{2}); }, asio::detached);
  ASSERT_TRUE(run_until(io, [&] { return reply.has_value(); }));
  EXPECT_EQ(*reply, 20);
  std::lock_guard lock(journal.mutex);
  EXPECT_EQ(journal.handled, std::vector<int>{2});
}

}  // namespace
