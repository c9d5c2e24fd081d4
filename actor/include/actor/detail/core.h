#pragma once

// What every handle (Address, Recipient) sees of an actor, whichever way it
// runs: on the main thread or on a synchronous worker.

#include "actor/detail/envelope.h"

#include <memory>

namespace actor::detail {

enum class Delivery {
  Send,  // waits for room in the mailbox
  Post,  // never waits; queued beyond the capacity
  Own,   // from the actor's own context; outside the mailbox
};

template <class A>
class Core {
 public:
  virtual ~Core() = default;
  // The actor has not stopped for good: messages are still taken.
  virtual bool accepting() const = 0;
  // Strong handles: the actor runs while any exists.
  virtual void acquire() noexcept = 0;
  virtual void release() noexcept = 0;
  // Queues the envelope, or drops it (replying Closed) once the actor stopped.
  virtual void submit(std::unique_ptr<Envelope<A>> envelope, Delivery delivery) = 0;
};

template <class A, class M>
std::unique_ptr<Envelope<A>> make_envelope(M msg, ReplySender<typename M::Result> reply) {
  return std::make_unique<MessageEnvelope<A, M>>(std::move(msg), std::move(reply));
}

template <class A, class M>
asio::awaitable<Reply<typename M::Result>> send_to(std::shared_ptr<Core<A>> core, M msg, Delivery delivery) {
  using R = typename M::Result;
  if (!core) co_return std::unexpected(MailboxError::Closed);
  co_return co_await request<R>(
      [&](ReplySender<R> reply) { core->submit(make_envelope<A>(std::move(msg), std::move(reply)), delivery); });
}

template <class A, class M>
void post_to(const std::shared_ptr<Core<A>>& core, M msg, Delivery delivery) {
  if (core) core->submit(make_envelope<A>(std::move(msg), ReplySender<typename M::Result>{}), delivery);
}

}  // namespace actor::detail
