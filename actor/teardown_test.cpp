#include "testing/io_stepping.h"

#include "actor/actor.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <future>
#include <memory>
#include <optional>
#include <string>

// Whatever order a program ends in, the system, the io_context and the
// handles it still holds must go without touching anything already gone.
// These faults show as use-after-free under the sanitizer build.

namespace {

using actor::testing::settle;

enum class Pending {
  Timer,         // spawned work waiting on a timer that never fires
  Accept,        // spawned accept loop on a listening socket nobody dials
  HeldByAtomic,  // spawned work held back by an atomic handler that never ends
};

struct Hold {
  using Result = void;
};

asio::awaitable<void> wait_forever() {
  asio::steady_timer timer(co_await asio::this_coro::executor, asio::steady_timer::time_point::max());
  co_await timer.async_wait(asio::use_awaitable);
}

asio::awaitable<void> accept_forever() {
  asio::ip::tcp::acceptor acceptor(co_await asio::this_coro::executor,
                                   asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  for (;;) {
    auto socket = co_await acceptor.async_accept(asio::use_awaitable);
  }
}

struct Keeper : actor::Actor<Keeper> {
  Pending pending;
  int* destroyed;

  Keeper(Pending p, int* d) : pending(p), destroyed(d) {}
  Keeper(Keeper&& other) noexcept : pending(other.pending), destroyed(std::exchange(other.destroyed, nullptr)) {}
  ~Keeper() {
    if (destroyed) ++*destroyed;
  }

  void started(actor::Context<Keeper>& context) {
    switch (pending) {
      case Pending::Timer: context.spawn(wait_forever()); break;
      case Pending::Accept: context.spawn(accept_forever()); break;
      case Pending::HeldByAtomic: context.notify(Hold{}); break;
    }
  }
  void restarting(actor::Context<Keeper>&) {}

  actor::Atomic<void> handle(Hold, actor::Context<Keeper>& context) {
    context.spawn(wait_forever());  // its first step is held at the gate
    return {wait_forever()};
  }
};

enum class Part { Handle, System, Io };

std::string describe(const std::array<Part, 3>& order) {
  std::string text;
  for (Part part : order) {
    text += part == Part::Handle ? "handle " : part == Part::System ? "system " : "io_context ";
  }
  return text;
}

struct Case {
  const char* name;
  Pending pending;
  bool supervised;
};

class teardown_order : public ::testing::TestWithParam<Case> {};

// Every order of destroying the system, the io_context and the test's own
// handle, with a second handle held by a coroutine that only the io_context's
// teardown releases.
TEST_P(teardown_order, any_order_of_system_io_context_and_handles_is_clean) {
  std::array<Part, 3> order{Part::Handle, Part::System, Part::Io};
  do {
    SCOPED_TRACE(describe(order));
    int destroyed = 0;
    // On the heap, so that the sanitizer sees any use after destruction.
    auto io = std::make_unique<asio::io_context>();
    auto system = std::make_unique<actor::System>(*io);
    std::optional<actor::Address<Keeper>> address;
    if (GetParam().supervised) {
      address = actor::supervise(*system, Keeper(GetParam().pending, &destroyed), 16);
    } else {
      address = actor::start(*system, Keeper(GetParam().pending, &destroyed), 16);
    }
    asio::co_spawn(
        *io, [held = *address]() -> asio::awaitable<void> { co_await wait_forever(); }, asio::detached);
    settle(*io);
    ASSERT_TRUE(address->connected());

    for (Part part : order) {
      switch (part) {
        case Part::Handle: address.reset(); break;
        case Part::System: system = nullptr; break;
        case Part::Io: io = nullptr; break;
      }
      if (io) settle(*io);
    }
    EXPECT_EQ(destroyed, 1);
  } while (std::next_permutation(order.begin(), order.end()));
}

struct Slow {
  using Result = void;
  std::shared_future<void> until;
};
struct Count {
  using Result = int;
};

struct Worker {
  std::atomic<int>* handled;
  void handle(Slow slow, actor::SyncContext<Worker>&) { slow.until.wait(); }
  int handle(Count, actor::SyncContext<Worker>&) { return ++*handled; }
};

// A synchronous worker still busy when the io_context goes: the sender
// waiting for its reply goes with the io_context, and the worker must then
// neither resume it nor post anything to the io_context that is gone.
TEST(teardown, a_synchronous_worker_busy_while_the_io_context_goes_replies_to_no_one) {
  std::atomic<int> handled = 0;
  std::promise<void> release;
  auto io = std::make_unique<asio::io_context>();
  auto system = std::make_unique<actor::System>(*io);
  auto address = actor::start_sync<Worker>(*system, [&] { return Worker{&handled}; });
  address.post(Slow{release.get_future().share()});
  bool resumed = false;
  asio::co_spawn(
      *io,
      [&resumed, held = address]() -> asio::awaitable<void> {
        co_await held.send(Count{});
        resumed = true;
      },
      asio::detached);
  settle(*io);

  system = nullptr;
  io = nullptr;
  release.set_value();
  auto weak = address.downgrade();
  address = actor::Address<Worker>();  // the last handle: joins the worker
  EXPECT_FALSE(weak.upgrade());
  EXPECT_FALSE(resumed);
  EXPECT_EQ(handled, 0) << "the request of a sender that is gone is discarded";
}

INSTANTIATE_TEST_SUITE_P(pending, teardown_order,
                         ::testing::Values(Case{"timer", Pending::Timer, false}, Case{"accept", Pending::Accept, false},
                                           Case{"held_by_atomic", Pending::HeldByAtomic, false},
                                           Case{"supervised_accept", Pending::Accept, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
