/*
 * Keeps the weak handles of subscribed connections in a set hashed with a per-registry random
 * seed. subscribe and unsubscribe add and remove the weak form. live_subscribers upgrades each
 * entry and erases those that fail, and broadcast posts a copy of the item to each upgraded
 * recipient.
 */
#include "tessary/registry/subscription.h"

#include <random>

namespace tessary::registry {
namespace {

// Spreads the mailbox identity over all bits, so that the seed changes the
// bucket of every entry and not just its low bits.
std::uint64_t mix(std::uint64_t value) {
  value += 0x9e3779b97f4a7c15ULL;
  value = (value ^ (value >> 30)) * 0xbf58476d1ce4e5b9ULL;
  value = (value ^ (value >> 27)) * 0x94d049bb133111ebULL;
  return value ^ (value >> 31);
}

std::uint64_t random_seed() {
  std::random_device device;
  // Two draws fill the high and low halves of the 64-bit seed.
  return (static_cast<std::uint64_t>(device()) << 32) | device();
}

}  // namespace

std::size_t SubscriptionRegistry::SeededHash::operator()(const WeakRecipient& recipient) const {
  // The seed is folded in before mixing, so the bucket depends on the seed as well as on the
  // mailbox identity.
  return static_cast<std::size_t>(mix(seed ^ recipient.hash()));
}

SubscriptionRegistry::SubscriptionRegistry() : entries_(0, SeededHash{random_seed()}) {}

// The set makes a second subscribe of the same connection a no-op.
void SubscriptionRegistry::subscribe(const Recipient& recipient) { entries_.insert(recipient.downgrade()); }

void SubscriptionRegistry::unsubscribe(const Recipient& recipient) { entries_.erase(recipient.downgrade()); }

std::vector<SubscriptionRegistry::Recipient> SubscriptionRegistry::live_subscribers() {
  std::vector<Recipient> live;
  live.reserve(entries_.size());
  for (auto entry = entries_.begin(); entry != entries_.end();) {
    if (auto recipient = entry->upgrade()) {
      live.push_back(std::move(*recipient));
      ++entry;
    } else {
      // erase returns the next iterator, so the walk goes on without skipping or revisiting
      // entries.
      entry = entries_.erase(entry);
    }
  }
  return live;
}

void SubscriptionRegistry::broadcast(const proto::tessary::Item& item) {
  // Each post gets its own copy of the item in a fresh ItemNotification.
  for (const Recipient& recipient : live_subscribers()) recipient.post(ItemNotification{item});
}

}  // namespace tessary::registry
