/*
 * Tests the System's service registry: service<T>() creates a service through T::create_service on
 * first use and returns the same address afterwards, while find_service only looks one up. A
 * registered address is kept even when its actor never ran, and find_service then returns it
 * disconnected.
 */
#include "testing/io_stepping.h"

#include "actor/actor.h"

#include <gtest/gtest.h>

namespace {

using actor::testing::settle;

struct Noop {
  using Result = void;
};

// Counts how often the registry had to create it.
struct Counted : actor::Actor<Counted> {
  void handle(Noop, actor::Context<Counted>&) {}
  static inline int creations = 0;
  // Called by service<Counted>(); creations is static, so each test resets it before counting.
  static actor::Address<Counted> create_service(actor::System& system) {
    ++creations;
    return actor::start(system, Counted{}, 16);
  }
};

TEST(system, the_registry_creates_a_service_once_and_returns_it_by_type) {
  asio::io_context io;
  {
    actor::System system(io);
    Counted::creations = 0;
    EXPECT_FALSE(system.find_service<Counted>());

    auto first = system.service<Counted>();
    auto second = system.service<Counted>();
    EXPECT_EQ(first, second);
    EXPECT_EQ(Counted::creations, 1);
    EXPECT_EQ(system.find_service<Counted>(), first);
    settle(io);
    EXPECT_TRUE(first.connected()) << "the registry keeps its services running";
  }
  settle(io);
}

TEST(system, a_registered_address_is_returned_even_after_its_actor_stopped) {
  asio::io_context io;
  {
    actor::System system(io);
    actor::Starter<Counted> starter(system, 16);
    auto address = starter.context().address();
    system.register_service(address);
    { auto dropped = std::move(starter); }  // never started
    auto found = system.find_service<Counted>();
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, address);
    EXPECT_FALSE(found->connected());
  }
  settle(io);
}

}  // namespace
