#pragma once

// The executor of an actor's spawned work. While the actor runs an atomic
// handler the gate is closed: completions of spawned work that would run are
// held back, in order, and handed on when the handler ends.
//
// A completion that arrives on the main thread while the gate is open runs at
// once, as it would on the io_context's own executor: re-posting it would cost
// a further turn of the scheduler (and a poll of the reactor) for every
// operation the work awaits.

#include <asio/any_io_executor.hpp>
#include <asio/execution.hpp>
#include <asio/io_context.hpp>
#include <asio/prefer.hpp>
#include <asio/query.hpp>
#include <asio/require.hpp>

#include <deque>
#include <functional>
#include <memory>
#include <utility>

namespace actor::detail {

// Main thread only.
class Gate : public std::enable_shared_from_this<Gate> {
 public:
  // Completions run on `io`'s thread; `inner` is its executor and must never
  // block (blocking.never).
  Gate(asio::io_context& io, asio::any_io_executor inner) : io_(&io), inner_(std::move(inner)) {}

  void close() { closed_ = true; }
  // Hands on the held work, in order; true when there was any.
  bool open();
  bool closed() const { return closed_; }
  // Drops held work (the actor is gone); breaks the cycles it may form.
  void discard();

  template <class F>
  void run_or_hold(F f) {
    if (closed_) {
      held_.emplace_back(std::move(f));
    } else {
      std::move(f)();
    }
  }

  const asio::any_io_executor& inner() const { return inner_; }

  // True inside a handler that the io_context runs on this thread.
  bool in_own_thread() const { return io_->get_executor().running_in_this_thread(); }

 private:
  asio::io_context* io_;
  asio::any_io_executor inner_;
  bool closed_ = false;
  std::deque<std::move_only_function<void()>> held_;
};

class GatedExecutor {
 public:
  GatedExecutor(std::shared_ptr<Gate> gate, asio::any_io_executor inner, bool may_run_inline = false) noexcept
      : gate_(std::move(gate)), inner_(std::move(inner)), may_run_inline_(may_run_inline) {}

  asio::execution_context& query(asio::execution::context_t) const noexcept {
    return asio::query(inner_, asio::execution::context);
  }
  asio::execution::blocking_t query(asio::execution::blocking_t) const noexcept {
    if (may_run_inline_) return asio::execution::blocking.possibly;
    return asio::execution::blocking.never;
  }
  GatedExecutor require(asio::execution::blocking_t::never_t) const noexcept {
    return GatedExecutor(gate_, inner_, false);
  }
  // Asked for by the completion of an operation: it may run in the caller
  // when that is the main thread and the gate is open.
  GatedExecutor require(asio::execution::blocking_t::possibly_t) const noexcept {
    return GatedExecutor(gate_, inner_, true);
  }
  GatedExecutor require(asio::execution::outstanding_work_t::tracked_t) const {
    return GatedExecutor(gate_, asio::prefer(inner_, asio::execution::outstanding_work.tracked), may_run_inline_);
  }
  GatedExecutor require(asio::execution::outstanding_work_t::untracked_t) const {
    return GatedExecutor(gate_, asio::prefer(inner_, asio::execution::outstanding_work.untracked), may_run_inline_);
  }

  template <class F>
  void execute(F f) const {
    if (may_run_inline_ && !gate_->closed() && gate_->in_own_thread()) {
      std::move(f)();
      return;
    }
    // The gate is checked when the function is about to run, not when it is
    // submitted: an atomic handler may begin in between.
    inner_.execute([gate = gate_, f = std::move(f)]() mutable { gate->run_or_hold(std::move(f)); });
  }

  friend bool operator==(const GatedExecutor& a, const GatedExecutor& b) noexcept {
    return a.gate_ == b.gate_ && a.inner_ == b.inner_ && a.may_run_inline_ == b.may_run_inline_;
  }
  friend bool operator!=(const GatedExecutor& a, const GatedExecutor& b) noexcept { return !(a == b); }

 private:
  std::shared_ptr<Gate> gate_;
  asio::any_io_executor inner_;
  bool may_run_inline_;
};

}  // namespace actor::detail
