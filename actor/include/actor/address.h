#pragma once

#include "actor/detail/core.h"
#include "actor/mailbox_error.h"

#include <asio/awaitable.hpp>

#include <expected>
#include <memory>
#include <optional>
#include <utility>

namespace actor {

template <class A>
class WeakAddress;
template <class M>
class Recipient;

// Strong handle to an actor: while one exists the actor keeps running.
// Handles may be copied, dropped, upgraded and posted through on any thread;
// send() awaits on the sender's own executor, which is where the reply
// resumes it. A default-constructed Address leads nowhere (sends give Closed).
template <class A>
class Address {
 public:
  Address() = default;
  // Made by start(), Starter, supervise(), start_sync(), Context and upgrades.
  explicit Address(std::shared_ptr<detail::Core<A>> core) : core_(std::move(core)) {
    if (core_) core_->acquire();
  }
  Address(const Address& other) : Address(other.core_) {}
  Address(Address&& other) noexcept : core_(std::move(other.core_)) {}
  Address& operator=(const Address& other) {
    if (this != &other) *this = Address(other);
    return *this;
  }
  Address& operator=(Address&& other) noexcept {
    if (this != &other) {
      reset();
      core_ = std::move(other.core_);
    }
    return *this;
  }
  ~Address() { reset(); }

  // Waits for room in the mailbox (its capacity), then for the reply.
  // Closed when the actor has stopped or stops before replying. Cancelling
  // the wait (e.g. the losing side of a race) discards the message if the
  // actor has not taken it up yet.
  template <class M>
  asio::awaitable<std::expected<typename M::Result, MailboxError>> send(M msg) const {
    static_assert(detail::Handles<A, M>, "the actor has no handler for this message");
    return detail::send_to<A>(core_, std::move(msg), detail::Delivery::Send);
  }

  // Never waits; queued even beyond the capacity; dropped if the actor stopped.
  template <class M>
  void post(M msg) const {
    static_assert(detail::Handles<A, M>, "the actor has no handler for this message");
    detail::post_to<A>(core_, std::move(msg), detail::Delivery::Post);
  }

  // Like post, but tells whether the actor still took messages.
  template <class M>
  std::expected<void, MailboxError> try_post(M msg) const {
    if (!connected()) return std::unexpected(MailboxError::Closed);
    post(std::move(msg));
    return {};
  }

  template <class M>
  Recipient<M> recipient() const;

  WeakAddress<A> downgrade() const;

  // The actor still runs (or has not started yet) and takes messages.
  bool connected() const { return core_ && core_->accepting(); }

  friend bool operator==(const Address& a, const Address& b) { return a.core_ == b.core_; }

  const std::shared_ptr<detail::Core<A>>& core() const { return core_; }

 private:
  void reset() {
    if (core_) std::exchange(core_, nullptr)->release();
  }
  std::shared_ptr<detail::Core<A>> core_;
};

// Weak handle: does not keep the actor running; upgrades only while it runs.
template <class A>
class WeakAddress {
 public:
  WeakAddress() = default;
  explicit WeakAddress(const std::shared_ptr<detail::Core<A>>& core) : core_(core), identity_(core.get()) {}

  std::optional<Address<A>> upgrade() const {
    auto core = core_.lock();
    if (!core || !core->accepting()) return std::nullopt;
    return Address<A>(std::move(core));
  }

  // The actor still runs (or has not started yet); upgrade() would succeed.
  bool alive() const {
    auto core = core_.lock();
    return core && core->accepting();
  }

  // Same actor (whether or not it still runs).
  friend bool operator==(const WeakAddress& a, const WeakAddress& b) { return a.identity_ == b.identity_; }

  // Stable for the actor's whole life; used to hash weak handles.
  const void* identity() const { return identity_; }

 private:
  std::weak_ptr<detail::Core<A>> core_;
  const void* identity_ = nullptr;
};

template <class A>
WeakAddress<A> Address<A>::downgrade() const {
  return WeakAddress<A>(core_);
}

}  // namespace actor
