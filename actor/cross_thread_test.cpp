/*
 * Tests handles used from threads other than the one running the io_context. Sink writes each
 * value and the thread that handled it into the test's locals through pointers. It counts stopped
 * hooks, and Halt stops it. One test upgrades a weak address on another thread, posts there, and
 * checks order, thread and the Closed refusal after stopping. The other drops the last strong
 * handle on another thread and expects the actor to stop.
 */
#include "testing/io_stepping.h"

#include "actor/actor.h"

#include <gtest/gtest.h>

#include <optional>
#include <thread>
#include <vector>

namespace {

using actor::MailboxError;
using actor::testing::run_until;
using actor::testing::settle;

struct Event {
  using Result = void;
  int value;
};
struct Halt {
  using Result = void;
};

struct Sink : actor::Actor<Sink> {
  // Pointers into test locals, so the results outlive the actor object, which is destroyed on
  // close.
  std::vector<int>* values;
  std::vector<std::thread::id>* threads;
  int* stops;

  void handle(Event event, actor::Context<Sink>&) {
    values->push_back(event.value);
    threads->push_back(std::this_thread::get_id());
  }
  void handle(Halt, actor::Context<Sink>& context) { context.stop(); }
  void stopped(actor::Context<Sink>&) { ++*stops; }
};

TEST(cross_thread, another_thread_posts_through_an_upgraded_weak_address_and_learns_when_it_closed) {
  asio::io_context io;
  std::vector<int> values;
  std::vector<std::thread::id> threads;
  int stops = 0;
  {
    actor::System system(io);
    auto sink = actor::start(system, Sink{{}, &values, &threads, &stops}, 16);
    auto weak = sink.downgrade();
    settle(io);

    std::thread poster([weak] {
      auto address = weak.upgrade();
      ASSERT_TRUE(address);
      // Off the main thread, submit re-posts each envelope to the io_context. Posts ignore the
      // capacity of 16, so 1000 never wait.
      for (int i = 0; i < 1000; ++i) ASSERT_TRUE(address->try_post(Event{i}));
    });
    poster.join();
    ASSERT_TRUE(run_until(io, [&] { return values.size() == 1000; }));
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(values[i], i);
    // Every handler ran on the main thread, not the poster's.
    for (auto id : threads) ASSERT_EQ(id, std::this_thread::get_id());

    sink.post(Halt{});
    settle(io);
    ASSERT_EQ(stops, 1);
    std::optional<std::expected<void, MailboxError>> refused;
    std::thread late([&] { refused = sink.try_post(Event{-1}); });
    late.join();
    // After the stop the cell is closed, so connected() is false and try_post refuses.
    EXPECT_EQ(refused, std::unexpected(MailboxError::Closed));
  }
  settle(io);
  // The refused -1 was never handled.
  EXPECT_EQ(values.size(), 1000u);
}

TEST(cross_thread, the_last_handle_dropped_on_another_thread_stops_the_actor) {
  asio::io_context io;
  std::vector<int> values;
  std::vector<std::thread::id> threads;
  int stops = 0;
  {
    actor::System system(io);
    auto sink = actor::start(system, Sink{{}, &values, &threads, &stops}, 16);
    settle(io);
    std::thread dropper([moved = std::move(sink)]() mutable {
      moved.post(Event{1});
      // Drops the last strong handle here. Release wakes the loop by posting to the io_context,
      // and Event{1} is still served first, since the mailbox drains before the loop checks for no
      // handles.
      moved = {};
    });
    dropper.join();
    ASSERT_TRUE(run_until(io, [&] { return stops == 1; }));
    EXPECT_EQ(values, std::vector<int>{1});
  }
  settle(io);
}

}  // namespace
