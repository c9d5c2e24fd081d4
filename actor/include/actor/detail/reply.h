#pragma once

// One reply on its way from an actor back to the coroutine that asked for it.
// The reply may be produced on any thread (synchronous workers); the waiting
// coroutine is always resumed on its own executor.

#include "actor/mailbox_error.h"

#include <asio/any_io_executor.hpp>
#include <asio/associated_cancellation_slot.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/cancellation_type.hpp>
#include <asio/error.hpp>
#include <asio/execution_context.hpp>
#include <asio/execution/outstanding_work.hpp>
#include <asio/post.hpp>
#include <asio/prefer.hpp>
#include <asio/use_awaitable.hpp>

#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <system_error>
#include <unordered_map>
#include <utility>

namespace actor::detail {

template <class R>
using Reply = std::expected<R, MailboxError>;

// A request whose requester waits on an io_context for the reply.
class Pending {
 public:
  // The requester's io_context is being destroyed: drop the requester
  // without resuming it and let go of the io_context.
  virtual void orphan() noexcept = 0;

 protected:
  ~Pending() = default;
};

// The requests waiting on one io_context. A waiting requester is owned by its
// reply state, which the actor holds (possibly on another thread), not by the
// io_context; so when the io_context is destroyed, this service drops those
// requesters with it, and an actor that answers later finds nobody to resume
// and nothing left to post to.
class PendingReplies : public asio::detail::execution_context_service_base<PendingReplies> {
 public:
  explicit PendingReplies(asio::execution_context& context)
      : asio::detail::execution_context_service_base<PendingReplies>(context) {}

  // Any thread. False once the io_context is shutting down.
  bool add(const void* key, std::weak_ptr<Pending> pending) {
    std::lock_guard lock(mutex_);
    if (shut_down_) return false;
    pending_.insert_or_assign(key, std::move(pending));
    return true;
  }
  void remove(const void* key) {
    std::lock_guard lock(mutex_);
    pending_.erase(key);
  }

 private:
  void shutdown() override {
    std::unordered_map<const void*, std::weak_ptr<Pending>> pending;
    {
      std::lock_guard lock(mutex_);
      shut_down_ = true;
      pending = std::exchange(pending_, {});
    }
    for (auto& [key, weak] : pending) {
      if (auto locked = weak.lock()) locked->orphan();
    }
  }

  std::mutex mutex_;
  bool shut_down_ = false;
  std::unordered_map<const void*, std::weak_ptr<Pending>> pending_;
};

template <class R>
class ReplyState final : public Pending, public std::enable_shared_from_this<ReplyState<R>> {
 public:
  // Called once, by the initiation of the request, before the message can be
  // seen by any actor.
  template <class Handler>
  void attach(Handler handler) {
    executor_ = asio::prefer(asio::any_io_executor(asio::get_associated_executor(handler)),
                             asio::execution::outstanding_work.tracked);
    slot_ = asio::get_associated_cancellation_slot(handler);
    handler_ = std::move(handler);
    if (slot_.is_connected()) {
      slot_.template emplace<Canceller>(this->weak_from_this());
    }
    pending_ = &asio::use_service<PendingReplies>(asio::query(executor_, asio::execution::context));
    if (!pending_->add(this, this->weak_from_this())) orphan();
  }

  // Any thread. The first settlement wins; later ones are ignored.
  void settle(Reply<R> value) { finish({}, std::move(value), false); }

  // True once the requester stopped waiting; its message is then discarded.
  bool abandoned() const {
    std::lock_guard lock(mutex_);
    return abandoned_;
  }

 private:
  struct Canceller {
    std::weak_ptr<ReplyState> state;
    void operator()(asio::cancellation_type_t) const {
      if (auto locked = state.lock()) {
        locked->finish(asio::error::operation_aborted, std::unexpected(MailboxError::Closed), true);
      }
    }
  };

  void finish(std::error_code ec, Reply<R> value, bool abandon) {
    // Under the lock, so that the io_context's teardown (orphan) waits until
    // this has reached the io_context, or finds the request settled.
    std::lock_guard lock(mutex_);
    if (settled_) return;
    settled_ = true;
    abandoned_ = abandon;
    pending_->remove(this);
    // Always posted: the requester never runs inside the replying actor's
    // handler, and the slot is only touched on the requester's executor.
    asio::post(std::exchange(executor_, {}),
               [handler = std::move(handler_), slot = slot_, ec, value = std::move(value)]() mutable {
      if (slot.is_connected()) slot.clear();
      handler(ec, std::move(value));
    });
  }

  void orphan() noexcept override {
    std::move_only_function<void(std::error_code, Reply<R>)> handler;
    asio::any_io_executor executor;
    {
      std::lock_guard lock(mutex_);
      if (settled_) return;
      settled_ = true;
      abandoned_ = true;
      handler = std::move(handler_);
      executor = std::exchange(executor_, {});
    }
    // Destroyed outside the lock: dropping the requester may release handles
    // and so end other actors.
  }

  mutable std::mutex mutex_;
  bool settled_ = false;
  bool abandoned_ = false;
  asio::any_io_executor executor_;
  asio::cancellation_slot slot_;
  std::move_only_function<void(std::error_code, Reply<R>)> handler_;
  PendingReplies* pending_ = nullptr;  // of the requester's io_context; unused once settled
};

// The actor's side of a reply: settles it once; dropping it unsettled tells
// the requester that the mailbox closed.
template <class R>
class ReplySender {
 public:
  ReplySender() = default;
  explicit ReplySender(std::shared_ptr<ReplyState<R>> state) : state_(std::move(state)) {}
  ReplySender(ReplySender&&) noexcept = default;
  ReplySender& operator=(ReplySender&& other) noexcept {
    if (this != &other) {
      drop();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~ReplySender() { drop(); }

  void set(Reply<R> value) {
    if (state_) std::exchange(state_, nullptr)->settle(std::move(value));
  }
  bool abandoned() const { return state_ && state_->abandoned(); }
  bool expects_reply() const { return state_ != nullptr; }

 private:
  void drop() {
    if (state_) std::exchange(state_, nullptr)->settle(std::unexpected(MailboxError::Closed));
  }
  std::shared_ptr<ReplyState<R>> state_;
};

// Hands a fresh ReplySender to `submit` and waits for the reply. A cancelled
// wait throws asio's operation_aborted, and the message is then discarded
// unhandled if it has not been taken up yet.
template <class R, class Submit>
asio::awaitable<Reply<R>> request(Submit submit) {
  co_return co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(std::error_code, Reply<R>)>(
      [&submit](auto handler) {
    auto state = std::make_shared<ReplyState<R>>();
    state->attach(std::move(handler));
    std::move(submit)(ReplySender<R>(std::move(state)));
      },
      asio::use_awaitable);
}

}  // namespace actor::detail
