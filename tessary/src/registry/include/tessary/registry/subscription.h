#pragma once
// The connections that want one workspace's notifications. Owned by that
// workspace and used only from its handlers, on the main thread, so it needs
// no lock.

#include "actor/actor.h"

#include <cstddef>
#include <cstdint>
#include <unordered_set>
#include <vector>

#include "tessary/registry/item_notification.h"

namespace tessary::registry {

class SubscriptionRegistry {
 public:
  using Recipient = actor::Recipient<ItemNotification>;
  using WeakRecipient = actor::WeakRecipient<ItemNotification>;

  // Empty, with a hash seed of its own drawn at random.
  SubscriptionRegistry();

  // Keeps only the weak form: the registry never keeps a connection running.
  // A connection already present is not added twice.
  void subscribe(const Recipient& recipient);
  // Removes the connection's entry, if any.
  void unsubscribe(const Recipient& recipient);

  // The connections still running; entries of ended ones are dropped in the
  // same pass.
  std::vector<Recipient> live_subscribers();

  // Posts one copy of `item` to every connection still running, without
  // waiting and regardless of mailbox limits. Never fails; a connection that
  // ends meanwhile simply misses it.
  void broadcast(const proto::tessary::Item& item);

  // Entries held, including those of connections that ended since the last
  // broadcast.
  std::size_t size() const { return entries_.size(); }

 private:
  struct SeededHash {
    std::uint64_t seed;
    std::size_t operator()(const WeakRecipient& recipient) const;
  };
  std::unordered_set<WeakRecipient, SeededHash> entries_;
};

}  // namespace tessary::registry
