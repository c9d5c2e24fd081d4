#pragma once

// The running state of one main-thread actor: its mailbox, its own-context
// queue, its spawned work and the loop that serves them. Main thread only.
//
// A cell may outlive its System and is torn down by its io_context when that
// goes first (the loop and the spawned work are coroutines the io_context
// owns), so it keeps what it needs of the System by value and never reaches
// back into it; only Context::system() hands the System out, to handlers.

#include "actor/context.h"
#include "actor/detail/core.h"
#include "actor/detail/gate.h"
#include "actor/system.h"

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include <atomic>
#include <cstddef>
#include <deque>
#include <exception>
#include <list>
#include <memory>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace actor::detail {

template <class A>
concept HasStarted = requires(A& actor, Context<A>& context) {
  actor.started(context);
};
template <class A>
concept HasStopped = requires(A& actor, Context<A>& context) {
  actor.stopped(context);
};
template <class A>
concept HasRestarting = requires(A& actor, Context<A>& context) {
  actor.restarting(context);
};

enum class Restart { Never, WhenStopped };

template <class A>
class Cell final : public Core<A>, public std::enable_shared_from_this<Cell<A>> {
 public:
  Cell(System& system, std::size_t capacity, Restart restart)
      : system_(&system),
        io_(system.io_context()),
        main_thread_(system.main_thread()),
        capacity_(capacity == 0 ? 1 : capacity),
        restart_(restart),
        context_(*this),
        timer_(std::in_place, io_),
        gate_(std::make_shared<Gate>(io_, asio::require(io_.get_executor(), asio::execution::blocking.never))) {}
  Cell(const Cell&) = delete;
  Cell& operator=(const Cell&) = delete;
  ~Cell() override { close(Closing::Stopped); }

  Context<A>& context() { return context_; }
  System& system() { return *system_; }

  // These four may be called from any thread (a watcher thread posting to its
  // monitor); everything else runs on the main thread.
  bool accepting() const override { return state_ != State::Closed; }
  void acquire() noexcept override { ++strong_; }
  void release() noexcept override {
    if (--strong_ == 0) wake();
  }

  void submit(std::unique_ptr<Envelope<A>> envelope, Delivery delivery) override {
    if (state_ == State::Closed) return;  // dropping the envelope replies Closed
    if (!on_main_thread()) {
      asio::post(io_, [self = this->shared_from_this(), envelope = std::move(envelope), delivery]() mutable {
        self->submit(std::move(envelope), delivery);
      });
      return;
    }
    switch (delivery) {
      case Delivery::Own: own_.push_back(std::move(envelope)); break;
      case Delivery::Post: mailbox_.push_back(std::move(envelope)); break;
      case Delivery::Send:
        if (waiting_.empty() && mailbox_.size() < capacity_) {
          mailbox_.push_back(std::move(envelope));
        } else {
          waiting_.push_back(std::move(envelope));
        }
        break;
    }
    wake();
  }

  // Starts the actor; the loop begins on the next turn of the io_context.
  void launch(A actor) {
    if (state_ != State::Created) return;
    actor_.emplace(std::move(actor));
    state_ = State::Running;
    asio::co_spawn(io_, run(this->shared_from_this()), asio::detached);
    for (auto& work : std::exchange(pending_jobs_, {})) start_job(std::move(work));
  }

  enum class Closing {
    Stopped,   // the loop has ended, or never began
    Shutdown,  // the io_context is destroying the loop and the spawned work
  };

  // Stops for good: queued senders get Closed, posts are dropped, the actor
  // object is destroyed. Nothing of the io_context is touched after this
  // but the replies posted to waiting senders, so that a handle may outlive
  // the io_context.
  void close(Closing closing) {
    if (state_ == State::Closed) return;
    state_ = State::Closed;
    pending_jobs_.clear();
    // During the io_context's teardown the pending operations of spawned work
    // are already destroyed and their frames go in any order; cancelling
    // would reach into both. The io_context destroys that work anyway.
    if (closing == Closing::Stopped) cancel_jobs();
    jobs_.clear();
    timer_.reset();
    auto own = std::exchange(own_, {});
    auto mailbox = std::exchange(mailbox_, {});
    auto waiting = std::exchange(waiting_, {});
    own.clear();
    mailbox.clear();
    waiting.clear();
    gate_->discard();
    actor_.reset();
  }

  void spawn(asio::awaitable<void> work) {
    if (state_ == State::Created) {
      pending_jobs_.push_back(std::move(work));
    } else if (state_ == State::Running) {
      start_job(std::move(work));
    }
  }

  void stop() {
    stop_requested_ = true;
    wake();
  }

  asio::any_io_executor executor() const { return io_.get_executor(); }

 private:
  enum class State { Created, Running, Closed };

  using EnvelopePtr = std::unique_ptr<Envelope<A>>;

  bool on_main_thread() const { return std::this_thread::get_id() == main_thread_; }

  void wake() {
    if (state_ == State::Closed) return;
    if (on_main_thread()) {
      timer_->cancel();
    } else {
      asio::post(io_, [weak = this->weak_from_this()] {
        if (auto self = weak.lock()) self->wake();
      });
    }
  }

  asio::awaitable<void> wait() {
    timer_->expires_at(asio::steady_timer::time_point::max());
    std::error_code woken;  // a wake-up is the cancellation of this wait
    co_await timer_->async_wait(asio::redirect_error(asio::use_awaitable, woken));
  }

  static asio::awaitable<void> run(std::shared_ptr<Cell> self) {
    // Also runs when the io_context is destroyed with the loop suspended:
    // the only way this frame goes without reaching its end.
    struct Teardown {
      Cell* cell;
      bool ended = false;
      ~Teardown() { cell->close(ended ? Closing::Stopped : Closing::Shutdown); }
    } teardown{self.get()};
    co_await self->serve_runs();
    teardown.ended = true;
  }

  asio::awaitable<void> serve_runs() {
    for (;;) {
      stop_requested_ = false;
      failed_ = false;
      cancelling_ = false;
      if constexpr (HasStarted<A>) call_hook([&] { actor_->started(context_); });
      const bool unreferenced = co_await serve();
      cancel_jobs();
      while (work_ > 0) co_await wait();
      if constexpr (HasStopped<A>) call_hook([&] { actor_->stopped(context_); });
      const bool wanted = strong_ > 0 || !mailbox_.empty() || !own_.empty();
      if (unreferenced || restart_ == Restart::Never || !wanted) co_return;
      stop_requested_ = false;
      failed_ = false;
      if constexpr (HasRestarting<A>) call_hook([&] { actor_->restarting(context_); });
      // A restart hook that fails or stops the actor ends it for good.
      if (failed_ || stop_requested_) co_return;
    }
  }

  template <class F>
  void call_hook(F hook) {
    try {
      hook();
    } catch (...) {
      failed_ = true;
    }
  }

  // Serves messages until the actor is asked to stop or fails (false), or until
  // nothing can reach it and nothing of its own is pending (true).
  asio::awaitable<bool> serve() {
    for (;;) {
      if (stop_requested_ || failed_) co_return false;
      if (!own_.empty()) {
        EnvelopePtr envelope = std::move(own_.front());
        own_.pop_front();
        co_await handle(std::move(envelope));
      } else if (!mailbox_.empty()) {
        EnvelopePtr envelope = std::move(mailbox_.front());
        mailbox_.pop_front();
        admit_waiting();
        co_await handle(std::move(envelope));
      } else if (strong_ == 0 && work_ == 0) {
        co_return true;
      } else {
        co_await wait();
      }
    }
  }

  void admit_waiting() {
    while (!waiting_.empty() && mailbox_.size() < capacity_) {
      mailbox_.push_back(std::move(waiting_.front()));
      waiting_.pop_front();
    }
  }

  asio::awaitable<void> handle(EnvelopePtr envelope) {
    if (envelope->abandoned()) co_return;
    Run run;
    try {
      run = envelope->dispatch(*actor_, context_);
    } catch (...) {
      failed_ = true;
      co_return;
    }
    envelope.reset();
    if (run.kind == RunKind::Atomic) {
      gate_->close();
      try {
        co_await std::move(*run.work);
      } catch (...) {
        failed_ = true;
      }
      // Work held back meanwhile goes first, so that a steady stream of
      // atomic messages cannot starve it.
      if (gate_->open()) co_await asio::post(io_, asio::use_awaitable);
    } else if (run.kind == RunKind::Spawned) {
      start_job(std::move(*run.work));
    }
  }

  // One piece of spawned work. `live` holds while its frame exists: a frame
  // the io_context destroyed must never be cancelled.
  struct Job {
    asio::cancellation_signal signal;
    bool live = true;
  };
  using Jobs = std::list<std::shared_ptr<Job>>;

  static asio::awaitable<void> track(asio::awaitable<void> work, std::shared_ptr<Job> job) {
    struct Gone {
      Job* job;
      ~Gone() { job->live = false; }
    } gone{job.get()};
    co_await std::move(work);
  }

  void start_job(asio::awaitable<void> work) {
    ++work_;
    auto state = std::make_shared<Job>();
    auto job = jobs_.insert(jobs_.end(), state);
    auto slot = state->signal.slot();
    // The completion handler owns the job, so the slot outlives the work
    // even when the actor is torn down first.
    asio::co_spawn(
        GatedExecutor(gate_, gate_->inner()), track(std::move(work), state),
        asio::bind_cancellation_slot(slot, [weak = this->weak_from_this(), job, state](std::exception_ptr error) {
          if (auto self = weak.lock()) self->job_ended(job, error);
        }));
  }

  void job_ended(typename Jobs::iterator job, std::exception_ptr error) {
    if (state_ == State::Closed) return;
    jobs_.erase(job);
    --work_;
    if (error && !cancelling_) failed_ = true;
    wake();
  }

  void cancel_jobs() {
    if (jobs_.empty()) return;
    cancelling_ = true;
    // A copy: a cancelled job may end, and leave the list, at once.
    std::vector<std::shared_ptr<Job>> jobs(jobs_.begin(), jobs_.end());
    for (auto& job : jobs) {
      if (job->live) job->signal.emit(asio::cancellation_type::terminal);
    }
  }

  System* system_;  // for handlers only; may be gone while the cell lives on
  asio::io_context& io_;
  std::thread::id main_thread_;
  std::size_t capacity_;
  Restart restart_;
  Context<A> context_;
  std::optional<asio::steady_timer> timer_;  // reset once closed: may outlive the io_context
  std::shared_ptr<Gate> gate_;
  std::optional<A> actor_;
  std::atomic<State> state_ = State::Created;
  std::atomic<std::size_t> strong_ = 0;
  std::size_t work_ = 0;
  bool stop_requested_ = false;
  bool failed_ = false;
  bool cancelling_ = false;
  std::deque<EnvelopePtr> own_;
  std::deque<EnvelopePtr> mailbox_;
  std::deque<EnvelopePtr> waiting_;  // senders waiting for room in the mailbox
  Jobs jobs_;
  std::vector<asio::awaitable<void>> pending_jobs_;
};

}  // namespace actor::detail

namespace actor {

template <class A>
Address<A> Context<A>::address() {
  return Address<A>(cell_->shared_from_this());
}

template <class A>
WeakAddress<A> Context<A>::weak_address() {
  return WeakAddress<A>(std::static_pointer_cast<detail::Core<A>>(cell_->shared_from_this()));
}

template <class A>
void Context<A>::spawn(asio::awaitable<void> work) {
  cell_->spawn(std::move(work));
}

template <class A>
template <class M>
void Context<A>::notify(M msg) {
  static_assert(detail::HandlesOnMain<A, M>, "the actor has no handler for this message");
  detail::post_to<A>(cell_->shared_from_this(), std::move(msg), detail::Delivery::Own);
}

template <class A>
template <class M>
asio::awaitable<std::expected<typename M::Result, MailboxError>> Context<A>::deliver(M msg) {
  static_assert(detail::HandlesOnMain<A, M>, "the actor has no handler for this message");
  return detail::send_to<A>(cell_->shared_from_this(), std::move(msg), detail::Delivery::Own);
}

template <class A>
void Context<A>::stop() {
  cell_->stop();
}

template <class A>
asio::any_io_executor Context<A>::executor() {
  return cell_->executor();
}

template <class A>
System& Context<A>::system() {
  return cell_->system();
}

}  // namespace actor
