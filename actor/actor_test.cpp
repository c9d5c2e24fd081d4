/*
 * Smoke test that every handler form compiles and replies. Echo has plain, void, atomic and
 * spawned handlers; Worker is a synchronous worker built by a factory through start_sync. One
 * coroutine awaits replies from both and then posts, while the test steps the io_context until the
 * worker's reply lands.
 */
#include <actor/actor.h>

#include <gtest/gtest.h>

namespace {

struct Ping {
  using Result = int;
  int value;
};
struct Touch {
  using Result = void;
};
struct Slow {
  using Result = int;
};
struct Side {
  using Result = void;
};

struct Echo : actor::Actor<Echo> {
  int handle(Ping ping, actor::Context<Echo>&) { return ping.value; }
  void handle(Touch, actor::Context<Echo>&) {}
  // The reply, 7, is set only once work() finishes.
  actor::Atomic<int> handle(Slow, actor::Context<Echo>&) { return {work()}; }
  // side() runs as the actor's spawned work, and its end completes the send.
  actor::Spawned<void> handle(Side, actor::Context<Echo>&) { return {side()}; }
  static asio::awaitable<int> work() { co_return 7; }
  static asio::awaitable<void> side() { co_return; }
};

struct Worker {
  int handle(Ping ping, actor::SyncContext<Worker>&) { return ping.value * 2; }
};

TEST(actor_smoke, compiles_and_replies) {
  asio::io_context io;
  {
    actor::System system(io);
    auto echo = actor::start(system, Echo{}, 16);
    auto worker = actor::start_sync<Worker>(system, [] { return Worker{}; });
    std::optional<int> a, b, c;
    asio::co_spawn(io, [&]() -> asio::awaitable<void> {
      a = (co_await echo.send(Ping{3})).value();
      b = (co_await echo.send(Slow{})).value();
      // The worker doubles the value, so 4 gives 8.
      c = (co_await worker.send(Ping{4})).value();
      co_await echo.send(Side{});
      echo.post(Touch{});
      echo.recipient<Ping>().post(Ping{1});
    }, asio::detached);
    // Capped at 1000 steps, so a lost reply fails the check instead of hanging.
    for (int i = 0; i < 1000 && !c; ++i) io.run_one();
    EXPECT_EQ(a, 3);
    EXPECT_EQ(b, 7);
    EXPECT_EQ(c, 8);
  }
  // Lets the actors wind down after the system and every handle are gone.
  io.poll();
}

}  // namespace
