#pragma once

#include "actor/address.h"
#include "actor/mailbox_error.h"

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include <expected>

namespace actor {

class System;

namespace detail {
template <class A>
class Cell;
}

// The actor's own context. Only the actor's handlers and hooks (and whoever
// builds the actor through a Starter) use it, on the main thread. It lives as
// long as the actor's cell, i.e. at least as long as the actor object.
template <class A>
class Context {
 public:
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  // A strong address: holding it (e.g. in spawned work) keeps the actor running.
  Address<A> address();
  WeakAddress<A> weak_address();

  // Work of the actor's own: keeps the actor running until it ends; held back
  // while an atomic handler runs. An exception escaping it stops the actor
  // (supervised actors restart). Work spawned before the actor starts begins
  // when it starts; work spawned after it stopped never begins.
  void spawn(asio::awaitable<void> work);

  // Handled by the actor itself, outside the mailbox (no capacity), before
  // further mailbox messages.
  template <class M>
  void notify(M msg);

  // Like notify, but waits until the handler's work has ended. Awaiting this
  // from inside an atomic handler of the same actor never finishes.
  template <class M>
  asio::awaitable<std::expected<typename M::Result, MailboxError>> deliver(M msg);

  // The actor stops once the current handler has ended. Spawned work is
  // cancelled and awaited first. A supervised actor then restarts.
  void stop();

  // The main thread's executor. Work started on it directly is not held back
  // by atomic handlers; use spawn() for that.
  asio::any_io_executor executor();

  // The System that started the actor; valid only while that System lives.
  System& system();

 private:
  friend class detail::Cell<A>;
  explicit Context(detail::Cell<A>& cell) : cell_(&cell) {}
  detail::Cell<A>* cell_;
};

}  // namespace actor
