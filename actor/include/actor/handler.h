#pragma once

#include <asio/awaitable.hpp>

namespace actor {

template <class A>
class Context;

// Return type of a handler whose work runs to its end before the actor takes
// its next message (from the mailbox or its own context); none of the actor's
// spawned work advances meanwhile.
template <class R>
struct Atomic {
  asio::awaitable<R> work;
};

// Return type of a handler whose work runs beside everything else the actor
// does; the sender gets the reply when the work ends. The work keeps the actor
// running until it ends.
template <class R>
struct Spawned {
  asio::awaitable<R> work;
};

// Optional CRTP base. An actor `A` may define any of these hooks; all run on
// the actor's thread with its own context:
//   void started(Context<A>&);     once per run, before the first message
//   void stopped(Context<A>&);     once per run, after the last message
//   void restarting(Context<A>&);  supervised actors only, between two runs
// Handlers are member functions `handle(M, Context<A>&)` returning
// `M::Result` (plain: runs at once), `Atomic<M::Result>` or
// `Spawned<M::Result>`.
template <class A>
class Actor {};

}  // namespace actor
