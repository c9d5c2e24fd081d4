#pragma once

// An actor on a dedicated thread of its own, for blocking work: messages are
// handled one at a time, in the order sent, by `R handle(M, SyncContext<A>&)`
// on that thread.

#include "actor/address.h"
#include "actor/detail/core.h"
#include "actor/system.h"

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

namespace actor {

// Handed to a synchronous worker's handlers; worker thread only.
template <class A>
class SyncContext {
 public:
  SyncContext() = default;
  SyncContext(const SyncContext&) = delete;
  SyncContext& operator=(const SyncContext&) = delete;
};

namespace detail {

template <class A>
class SyncCell final : public Core<A> {
 public:
  SyncCell() = default;
  SyncCell(const SyncCell&) = delete;
  SyncCell& operator=(const SyncCell&) = delete;
  ~SyncCell() override {
    {
      std::lock_guard lock(mutex_);
      strong_ = 0;
    }
    ready_.notify_all();
    if (!thread_.joinable()) return;
    if (thread_.get_id() == std::this_thread::get_id()) {
      thread_.detach();
    } else {
      thread_.join();
    }
  }

  // Called once, after the first Address exists, so that the worker does not
  // see zero strong handles before anyone could hold one.
  void launch(std::function<A()> factory) {
    thread_ = std::thread([this, factory = std::move(factory)] { work(factory); });
  }

  bool accepting() const override {
    std::lock_guard lock(mutex_);
    return !finished_;
  }
  void acquire() noexcept override {
    std::lock_guard lock(mutex_);
    ++strong_;
  }
  void release() noexcept override {
    bool last = false;
    {
      std::lock_guard lock(mutex_);
      last = --strong_ == 0;
    }
    if (last) ready_.notify_all();
  }

  void submit(std::unique_ptr<Envelope<A>> envelope, Delivery) override {
    {
      std::lock_guard lock(mutex_);
      if (finished_) return;  // dropped outside the lock: replies Closed
      queue_.push_back(std::move(envelope));
    }
    ready_.notify_all();
  }

 private:
  void work(const std::function<A()>& factory) {
    A actor = factory();
    SyncContext<A> context;
    for (;;) {
      std::unique_ptr<Envelope<A>> envelope;
      {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return !queue_.empty() || strong_ == 0; });
        if (queue_.empty()) {
          finished_ = true;
          break;
        }
        envelope = std::move(queue_.front());
        queue_.pop_front();
      }
      if (!envelope->abandoned()) envelope->dispatch_sync(actor, context);
    }
  }

  mutable std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::unique_ptr<Envelope<A>>> queue_;
  std::size_t strong_ = 0;
  bool finished_ = false;
  std::thread thread_;
};

}  // namespace detail

// Starts a synchronous worker: one dedicated thread on which `factory`
// creates the actor before the first message and where the actor is
// destroyed once the last Address has gone and the queue has run empty; the
// thread is then joined (by whoever drops the last handle). Replies resume the
// sender on its own executor. A queued message whose requester stopped
// waiting is discarded unhandled. There is no capacity: send never waits for
// room. Call on the main thread.
template <class A>
Address<A> start_sync(System&, std::function<A()> factory) {
  auto cell = std::make_shared<detail::SyncCell<A>>();
  Address<A> address(cell);
  cell->launch(std::move(factory));
  return address;
}

}  // namespace actor
