#pragma once

#include "actor/address.h"
#include "actor/context.h"
#include "actor/detail/cell.h"
#include "actor/system.h"

#include <cstddef>
#include <memory>
#include <utility>

namespace actor {

// Two-phase start on the main thread, for actors whose construction needs
// their own context or (weak) address first. Messages sent to that address
// before start() wait in the mailbox. Dropping a Starter without start()
// releases everything: those messages get Closed and the address stays dead.
template <class A>
class Starter {
 public:
  Starter(System& system, std::size_t capacity) : Starter(system, capacity, detail::Restart::Never) {}
  // With Restart::WhenStopped the actor is supervised (see supervise()).
  Starter(System& system, std::size_t capacity, detail::Restart restart)
      : cell_(std::make_shared<detail::Cell<A>>(system, capacity, restart)) {}
  Starter(Starter&&) noexcept = default;
  Starter& operator=(Starter&&) = delete;
  ~Starter() {
    if (cell_) cell_->close(detail::Cell<A>::Closing::Stopped);
  }

  Context<A>& context() { return cell_->context(); }

  // Once only.
  Address<A> start(A actor) {
    auto cell = std::exchange(cell_, nullptr);
    Address<A> address(cell);
    cell->launch(std::move(actor));
    return address;
  }

 private:
  std::shared_ptr<detail::Cell<A>> cell_;
};

// Starts `actor` on the main thread with a mailbox of `capacity` messages.
template <class A>
Address<A> start(System& system, A actor, std::size_t capacity) {
  return Starter<A>(system, capacity).start(std::move(actor));
}

// Starts a supervised actor: when it stops (Context::stop() or its work
// fails), `restarting(ctx)` is called on it and it runs again with the same
// mailbox; queued messages are kept. It stops for good when no strong handle
// is left, or when `restarting` throws or calls stop(). A hook that cannot
// complete the restart yet (a resource not to be had for now) returns
// without stopping: the actor then serves its messages in whatever state the
// hook left it, and work the hook spawns (Context::spawn) runs at once and
// may complete the restart later.
template <class A>
Address<A> supervise(System& system, A actor, std::size_t capacity) {
  return Starter<A>(system, capacity, detail::Restart::WhenStopped).start(std::move(actor));
}

}  // namespace actor
