#pragma once

// A message on its way to an actor, with the means to reply to its sender.
// The concrete envelope knows the actor's handler for the message type; the
// actor's loop only sees this interface.

#include "actor/detail/reply.h"
#include "actor/handler.h"

#include <asio/awaitable.hpp>

#include <cstdlib>
#include <optional>
#include <type_traits>
#include <utility>

namespace actor {
template <class A>
class Context;
template <class A>
class SyncContext;
}  // namespace actor

namespace actor::detail {

enum class RunKind { Done, Atomic, Spawned };

// What the loop must still do after the handler returned.
struct Run {
  RunKind kind = RunKind::Done;
  std::optional<asio::awaitable<void>> work;
};

template <class A>
class Envelope {
 public:
  virtual ~Envelope() = default;
  // The sender stopped waiting for the reply: the message is dropped unhandled.
  virtual bool abandoned() const = 0;
  // Main-thread actors.
  virtual Run dispatch(A& actor, Context<A>& context) = 0;
  // Synchronous workers, on the worker thread.
  virtual void dispatch_sync(A& actor, SyncContext<A>& context) = 0;
};

template <class A, class M>
concept HandlesOnMain = requires(A& actor, M&& msg, Context<A>& context) {
  actor.handle(std::move(msg), context);
};

template <class A, class M>
concept HandlesOnWorker = requires(A& actor, M&& msg, SyncContext<A>& context) {
  actor.handle(std::move(msg), context);
};

template <class A, class M>
concept Handles = HandlesOnMain<A, M> || HandlesOnWorker<A, M>;

template <class T>
struct HandlerKind {
  static constexpr RunKind kind = RunKind::Done;
  using Result = T;
};
template <class R>
struct HandlerKind<Atomic<R>> {
  static constexpr RunKind kind = RunKind::Atomic;
  using Result = R;
};
template <class R>
struct HandlerKind<Spawned<R>> {
  static constexpr RunKind kind = RunKind::Spawned;
  using Result = R;
};

template <class R>
asio::awaitable<void> finish_work(asio::awaitable<R> work, ReplySender<R> reply) {
  if constexpr (std::is_void_v<R>) {
    co_await std::move(work);
    reply.set(Reply<R>{});
  } else {
    reply.set(Reply<R>(co_await std::move(work)));
  }
}

template <class A, class M>
class MessageEnvelope final : public Envelope<A> {
  using R = typename M::Result;

 public:
  MessageEnvelope(M msg, ReplySender<R> reply) : msg_(std::move(msg)), reply_(std::move(reply)) {}

  bool abandoned() const override { return reply_.abandoned(); }

  Run dispatch(A& actor, Context<A>& context) override {
    if constexpr (HandlesOnMain<A, M>) {
      using Out = decltype(actor.handle(std::move(msg_), context));
      using Kind = HandlerKind<Out>;
      if constexpr (Kind::kind == RunKind::Done) {
        if constexpr (std::is_void_v<Out>) {
          static_assert(std::is_void_v<R>, "handler returns nothing but the message has a Result");
          actor.handle(std::move(msg_), context);
          reply_.set(Reply<R>{});
        } else {
          static_assert(std::is_convertible_v<Out, R>, "handler result does not match the message's Result");
          reply_.set(Reply<R>(actor.handle(std::move(msg_), context)));
        }
        return {};
      } else {
        static_assert(std::is_same_v<typename Kind::Result, R>, "handler result does not match the message's Result");
        return {Kind::kind, finish_work<R>(actor.handle(std::move(msg_), context).work, std::move(reply_))};
      }
    } else {
      std::abort();  // an actor on a worker thread is never dispatched here
    }
  }

  void dispatch_sync(A& actor, SyncContext<A>& context) override {
    if constexpr (HandlesOnWorker<A, M>) {
      if constexpr (std::is_void_v<R>) {
        actor.handle(std::move(msg_), context);
        reply_.set(Reply<R>{});
      } else {
        reply_.set(Reply<R>(actor.handle(std::move(msg_), context)));
      }
    } else {
      std::abort();  // a main-thread actor is never dispatched here
    }
  }

 private:
  M msg_;
  ReplySender<R> reply_;
};

}  // namespace actor::detail
