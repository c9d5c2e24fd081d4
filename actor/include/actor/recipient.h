#pragma once

#include "actor/address.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>

namespace actor {

template <class M>
class WeakRecipient;

namespace detail {

template <class M>
class WeakPort;

// One message type of one actor, with the actor's type erased.
template <class M>
class Port {
 public:
  virtual ~Port() = default;
  virtual asio::awaitable<Reply<typename M::Result>> send(M msg) const = 0;
  virtual void post(M msg) const = 0;
  virtual std::shared_ptr<const WeakPort<M>> downgrade() const = 0;
  virtual const void* identity() const = 0;
  virtual bool connected() const = 0;
};

template <class M>
class WeakPort {
 public:
  virtual ~WeakPort() = default;
  virtual std::shared_ptr<const Port<M>> upgrade() const = 0;
  virtual const void* identity() const = 0;
  virtual bool alive() const = 0;
};

template <class A, class M>
class AddressPort final : public Port<M> {
 public:
  explicit AddressPort(Address<A> address) : address_(std::move(address)) {}
  asio::awaitable<Reply<typename M::Result>> send(M msg) const override { return address_.send(std::move(msg)); }
  void post(M msg) const override { address_.post(std::move(msg)); }
  std::shared_ptr<const WeakPort<M>> downgrade() const override;
  const void* identity() const override { return address_.core().get(); }
  bool connected() const override { return address_.connected(); }

 private:
  Address<A> address_;
};

template <class A, class M>
class WeakAddressPort final : public WeakPort<M> {
 public:
  explicit WeakAddressPort(WeakAddress<A> weak) : weak_(std::move(weak)) {}
  std::shared_ptr<const Port<M>> upgrade() const override {
    auto address = weak_.upgrade();
    if (!address) return nullptr;
    return std::make_shared<const AddressPort<A, M>>(std::move(*address));
  }
  const void* identity() const override { return weak_.identity(); }
  bool alive() const override { return weak_.alive(); }

 private:
  WeakAddress<A> weak_;
};

template <class A, class M>
std::shared_ptr<const WeakPort<M>> AddressPort<A, M>::downgrade() const {
  return std::make_shared<const WeakAddressPort<A, M>>(address_.downgrade());
}

}  // namespace detail

// Strong handle to an actor for one message type: keeps the actor running.
// Same threading rules as Address.
template <class M>
class Recipient {
 public:
  explicit Recipient(std::shared_ptr<const detail::Port<M>> port) : port_(std::move(port)) {}

  asio::awaitable<std::expected<typename M::Result, MailboxError>> send(M msg) const {
    return port_->send(std::move(msg));
  }
  void post(M msg) const { port_->post(std::move(msg)); }
  // Like post, but tells whether the actor still took messages.
  std::expected<void, MailboxError> try_post(M msg) const {
    if (!connected()) return std::unexpected(MailboxError::Closed);
    post(std::move(msg));
    return {};
  }
  WeakRecipient<M> downgrade() const { return WeakRecipient<M>(port_->downgrade()); }
  bool connected() const { return port_->connected(); }

  // Same actor.
  friend bool operator==(const Recipient& a, const Recipient& b) { return a.port_->identity() == b.port_->identity(); }

 private:
  std::shared_ptr<const detail::Port<M>> port_;
};

// Weak handle for one message type: does not keep the actor running.
// Two weak recipients are equal when both still upgrade and lead to the same
// actor; one whose actor has stopped equals none. The hash is the actor's
// identity, stable while the actor runs.
template <class M>
class WeakRecipient {
 public:
  explicit WeakRecipient(std::shared_ptr<const detail::WeakPort<M>> port) : port_(std::move(port)) {}

  std::optional<Recipient<M>> upgrade() const {
    auto port = port_->upgrade();
    if (!port) return std::nullopt;
    return Recipient<M>(std::move(port));
  }

  std::size_t hash() const { return std::hash<const void*>{}(port_->identity()); }

  friend bool operator==(const WeakRecipient& a, const WeakRecipient& b) {
    return a.port_->identity() == b.port_->identity() && a.alive() && b.alive();
  }

 private:
  bool alive() const { return port_->alive(); }
  std::shared_ptr<const detail::WeakPort<M>> port_;
};

template <class A>
template <class M>
Recipient<M> Address<A>::recipient() const {
  static_assert(detail::Handles<A, M>, "the actor has no handler for this message");
  return Recipient<M>(std::make_shared<const detail::AddressPort<A, M>>(*this));
}

}  // namespace actor

template <class M>
struct std::hash<actor::WeakRecipient<M>> {
  std::size_t operator()(const actor::WeakRecipient<M>& weak) const { return weak.hash(); }
};
