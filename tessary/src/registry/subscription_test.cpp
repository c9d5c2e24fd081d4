/*
 * Tests SubscriptionRegistry against real actors on an asio io_context. They cover one copy per
 * broadcast despite a duplicate subscribe, holding no connection alive, sweeping ended entries
 * only when subscribers are collected, unsubscribing a single connection, and broadcasting past a
 * full mailbox. Every check of received items follows a call to settle().
 */
#include "tessary/registry/subscription.h"

#include "testing/io_stepping.h"

#include <asio/io_context.hpp>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tessary::registry {
namespace {

// Stands in for a connection: keeps the uuid of every item it is sent.
struct FakeConnection : actor::Actor<FakeConnection> {
  // Points at a vector in the test body; each handled notification appends the item's uuid there.
  std::vector<std::string>* received;
  void handle(ItemNotification notification, actor::Context<FakeConnection>&) {
    received->push_back(notification.item.uuid);
  }
};

proto::tessary::Item item(std::string uuid) {
  proto::tessary::Item result;
  result.uuid = std::move(uuid);
  result.state = proto::tessary::Item::Pending{};
  return result;
}

class subscription_registry : public ::testing::Test {
 protected:
  void settle() { actor::testing::settle(io_); }

  // The third argument of actor::start is the mailbox capacity; the full-mailbox test passes 1.
  actor::Address<FakeConnection> connection(std::vector<std::string>& received, std::size_t capacity = 16) {
    FakeConnection fake;
    fake.received = &received;
    return actor::start(system_, std::move(fake), capacity);
  }

  asio::io_context io_;
  // system_ is declared after io_, so it is built on an existing io_context and destroyed before
  // it.
  actor::System system_{io_};
  SubscriptionRegistry registry_;
};

TEST_F(subscription_registry, a_connection_subscribed_twice_gets_one_copy_per_broadcast) {
  std::vector<std::string> first, second;
  auto a = connection(first);
  auto b = connection(second);
  registry_.subscribe(a.recipient<ItemNotification>());
  registry_.subscribe(a.recipient<ItemNotification>());
  registry_.subscribe(b.recipient<ItemNotification>());
  // The duplicate subscribe of a left one entry, since both recipients downgrade to equal weak
  // handles.
  EXPECT_EQ(registry_.size(), 2u);

  registry_.broadcast(item("one"));
  registry_.broadcast(item("two"));
  settle();
  EXPECT_EQ(first, (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(second, (std::vector<std::string>{"one", "two"}));
}

TEST_F(subscription_registry, holds_no_connection_alive_and_sweeps_ended_ones_at_the_next_broadcast) {
  std::vector<std::string> gone_received, kept_received;
  auto kept = connection(kept_received);
  std::optional<actor::Address<FakeConnection>> gone = connection(gone_received);
  // A weak handle lets the test see whether the actor still runs after its last address is gone.
  const auto gone_weak = gone->downgrade();
  registry_.subscribe(gone->recipient<ItemNotification>());
  registry_.subscribe(kept.recipient<ItemNotification>());

  // Drops the test's only strong address to this connection; the registry holds just a weak one.
  gone.reset();
  settle();
  ASSERT_FALSE(gone_weak.alive()) << "the registry kept the connection running";
  // No broadcast has run yet, so the ended entry is still counted.
  EXPECT_EQ(registry_.size(), 2u) << "entries are swept only by a broadcast";

  registry_.broadcast(item("after"));
  settle();
  // The broadcast's pass through live_subscribers erased the ended entry.
  EXPECT_EQ(registry_.size(), 1u);
  EXPECT_EQ(registry_.live_subscribers().size(), 1u);
  EXPECT_EQ(kept_received, (std::vector<std::string>{"after"}));
  EXPECT_TRUE(gone_received.empty());
}

TEST_F(subscription_registry, unsubscribe_removes_only_that_connection) {
  std::vector<std::string> first, second;
  auto a = connection(first);
  auto b = connection(second);
  registry_.subscribe(a.recipient<ItemNotification>());
  registry_.subscribe(b.recipient<ItemNotification>());
  // A fresh recipient for a still finds a's entry, because entries are keyed by the weak form.
  registry_.unsubscribe(a.recipient<ItemNotification>());

  registry_.broadcast(item("x"));
  settle();
  EXPECT_TRUE(first.empty());
  EXPECT_EQ(second, (std::vector<std::string>{"x"}));
}

TEST_F(subscription_registry, broadcast_never_waits_for_a_full_mailbox) {
  std::vector<std::string> received;
  // A mailbox capacity of one, so the second broadcast already finds it full.
  auto slow = connection(received, 1);
  registry_.subscribe(slow.recipient<ItemNotification>());
  // Nothing runs between the broadcasts, so the mailbox of one fills at once.
  for (int i = 0; i < 20; ++i) registry_.broadcast(item(std::to_string(i)));
  settle();
  // All twenty arrive, first and last in posting order, although the mailbox holds one.
  ASSERT_EQ(received.size(), 20u);
  EXPECT_EQ(received.front(), "0");
  EXPECT_EQ(received.back(), "19");
}

}  // namespace
}  // namespace tessary::registry
