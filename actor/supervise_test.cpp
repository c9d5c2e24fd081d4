/*
 * Tests supervised actors: a Worker started with actor::supervise runs jobs queued behind an
 * atomic Hold, and each test checks what happens when a job stops the actor, throws, or when the
 * restarting hook defers its work or throws. Counters records the lifecycle hooks so a test can
 * count starts, stops and restarts, and each log entry is tagged with the Worker's generation at
 * the time it ran. run_jobs is the shared driver: it queues Hold first, spawns one send per job,
 * settles, then opens the latch so the queued jobs run in order.
 */
#include "testing/io_stepping.h"

#include "actor/actor.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>

namespace {

using actor::MailboxError;
using actor::testing::Latch;
using actor::testing::Log;
using actor::testing::settle;

// A job: 0 stops the actor after replying, -1 throws, anything else is logged.
struct Job {
  using Result = int;
  int value;
};
struct Hold {
  using Result = void;
};

struct Counters {
  int started = 0;
  int stopped = 0;
  int restarting = 0;
  bool refuse_restart = false;
  // The restart hook cannot finish yet: it leaves the actor without its
  // resource (generation -1) and spawns the rest, which ends once `ready`
  // opens.
  Latch* ready = nullptr;
};

struct Worker : actor::Actor<Worker> {
  Log* log;
  Counters* counters;
  Latch* latch;
  int generation = 0;

  void started(actor::Context<Worker>&) { ++counters->started; }
  void stopped(actor::Context<Worker>&) { ++counters->stopped; }
  // Three paths: with refuse_restart it throws; with ready set it leaves generation at -1 and
  // defers the rest to spawned work; otherwise one restart takes generation from 0 to 1, which is
  // why the tests expect jobs after a stop to log as "1:2".
  void restarting(actor::Context<Worker>& context) {
    ++counters->restarting;
    if (counters->refuse_restart) throw std::runtime_error("cannot restart");
    if (counters->ready) {
      generation = -1;
      context.spawn(finish_restart());
      return;
    }
    ++generation;
  }
  asio::awaitable<void> finish_restart() {
    co_await counters->ready->wait();
    generation = 1;
  }

  actor::Atomic<void> handle(Hold, actor::Context<Worker>&) { return {hold()}; }
  actor::Atomic<int> handle(Job job, actor::Context<Worker>& context) { return {run(job.value, context)}; }

  asio::awaitable<void> hold() { co_await latch->wait(); }
  // Job 0 still logs and returns its value after calling stop, and the test expects its reply 0 to
  // arrive before the stop takes effect.
  asio::awaitable<int> run(int value, actor::Context<Worker>& context) {
    // The throw comes before logging, so a failing job leaves no entry in the log and its sender
    // gets MailboxError::Closed.
    if (value == -1) throw std::runtime_error("job fault");
    if (value == 0) context.stop();
    log->push_back(std::to_string(generation) + ":" + std::to_string(value));
    co_return value;
  }
};

class supervise : public ::testing::Test {
 protected:
  asio::io_context io;
  Log log;
  Counters counters;
  Latch latch{io};
  actor::System system{io};

  actor::Address<Worker> start_worker() { return actor::supervise(system, Worker{{}, &log, &counters, &latch}, 16); }

  // Queues Hold, then the jobs behind it, and releases the hold.
  std::vector<std::optional<std::expected<int, MailboxError>>> run_jobs(const actor::Address<Worker>& worker,
                                                                        std::vector<int> jobs) {
    // Each slot stays empty until its send completes, so an empty optional after the settles means
    // no reply came.
    std::vector<std::optional<std::expected<int, MailboxError>>> replies(jobs.size());
    // Hold goes first so every Job lands in the mailbox behind it; the atomic hold keeps them all
    // queued until the latch opens below.
    worker.post(Hold{});
    for (std::size_t i = 0; i < jobs.size(); ++i) {
      asio::co_spawn(
          io, [&, i, job = jobs[i]]() -> asio::awaitable<void> { replies[i] = co_await worker.send(Job{job}); },
          asio::detached);
    }
    settle(io);
    latch.open();
    settle(io);
    return replies;
  }
};

TEST_F(supervise, a_stopped_actor_restarts_and_keeps_its_queued_messages) {
  auto worker = start_worker();
  auto replies = run_jobs(worker, {1, 0, 2, 3});

  // Job 0 stops the actor, so jobs 2 and 3 stay queued and are served by the restarted instance at
  // generation 1.
  EXPECT_EQ(log, (Log{"0:1", "0:0", "1:2", "1:3"}));
  EXPECT_EQ(replies[1], 0) << "the reply comes before the stop";
  EXPECT_EQ(replies[3], 3);
  EXPECT_EQ(counters.restarting, 1);
  EXPECT_EQ(counters.started, 2);
  EXPECT_EQ(counters.stopped, 1);
  EXPECT_TRUE(worker.connected());

  // Dropping the last address ends the actor: stopped runs a second time, but restarting does not.
  worker = actor::Address<Worker>(nullptr);
  settle(io);
  EXPECT_EQ(counters.stopped, 2);
  EXPECT_EQ(counters.restarting, 1) << "no restart once no handle is left";
}

TEST_F(supervise, a_failing_handler_restarts_the_actor) {
  auto worker = start_worker();
  auto replies = run_jobs(worker, {-1, 4});
  EXPECT_EQ(replies[0], std::unexpected(MailboxError::Closed));
  EXPECT_EQ(replies[1], 4);
  EXPECT_EQ(log, Log{"1:4"});
}

// "Not yet": a hook that cannot complete the restart at once leaves the
// actor running, degraded, and completes it from work of its own; messages
// are served meanwhile, and by the restored actor afterwards.
TEST_F(supervise, a_restart_hook_may_finish_later_from_spawned_work_while_messages_are_served) {
  // With ready set, restarting takes its deferred path, and generation stays -1 until this latch
  // opens.
  Latch ready{io};
  counters.ready = &ready;
  auto worker = start_worker();
  auto replies = run_jobs(worker, {0, 6});
  EXPECT_EQ(replies[1], 6);
  // "-1:6" shows job 6 was served while the restart was still unfinished.
  EXPECT_EQ(log, (Log{"0:0", "-1:6"}));

  ready.open();
  settle(io);
  std::optional<std::expected<int, MailboxError>> later;
  asio::co_spawn(
      io, [&]() -> asio::awaitable<void> { later = co_await worker.send(Job{7}); }, asio::detached);
  settle(io);
  EXPECT_EQ(later, 7);
  // finish_restart has set generation to 1 by now, so job 7 logs "1:7" with no second restart.
  EXPECT_EQ(log, (Log{"0:0", "-1:6", "1:7"}));
  EXPECT_EQ(counters.restarting, 1);
  EXPECT_TRUE(worker.connected());
}

TEST_F(supervise, a_failed_restart_ends_the_actor_for_good) {
  // The restart hook now throws, so after job 0 stops the actor, job 5 is answered Closed and no
  // address stays connected.
  counters.refuse_restart = true;
  auto worker = start_worker();
  auto replies = run_jobs(worker, {0, 5});
  EXPECT_EQ(replies[0], 0);
  EXPECT_EQ(replies[1], std::unexpected(MailboxError::Closed));
  EXPECT_FALSE(worker.connected());
  EXPECT_EQ(counters.stopped, 1);
}

}  // namespace
