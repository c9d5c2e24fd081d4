#pragma once

// The executor of an actor's spawned work. While the actor runs an atomic
// handler the gate is closed: completions of spawned work that would run are
// held back, in order, and handed on when the handler ends.

#include <asio/any_io_executor.hpp>
#include <asio/execution.hpp>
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
  // `inner` must never block (blocking.never).
  explicit Gate(asio::any_io_executor inner) : inner_(std::move(inner)) {}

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

 private:
  asio::any_io_executor inner_;
  bool closed_ = false;
  std::deque<std::move_only_function<void()>> held_;
};

class GatedExecutor {
 public:
  GatedExecutor(std::shared_ptr<Gate> gate, asio::any_io_executor inner) noexcept
      : gate_(std::move(gate)), inner_(std::move(inner)) {}

  asio::execution_context& query(asio::execution::context_t) const noexcept {
    return asio::query(inner_, asio::execution::context);
  }
  static constexpr asio::execution::blocking_t query(asio::execution::blocking_t) noexcept {
    return asio::execution::blocking.never;
  }
  GatedExecutor require(asio::execution::blocking_t::never_t) const noexcept { return *this; }
  GatedExecutor require(asio::execution::outstanding_work_t::tracked_t) const {
    return GatedExecutor(gate_, asio::prefer(inner_, asio::execution::outstanding_work.tracked));
  }
  GatedExecutor require(asio::execution::outstanding_work_t::untracked_t) const {
    return GatedExecutor(gate_, asio::prefer(inner_, asio::execution::outstanding_work.untracked));
  }

  template <class F>
  void execute(F f) const {
    // The gate is checked when the function is about to run, not when it is
    // submitted: an atomic handler may begin in between.
    inner_.execute([gate = gate_, f = std::move(f)]() mutable { gate->run_or_hold(std::move(f)); });
  }

  friend bool operator==(const GatedExecutor& a, const GatedExecutor& b) noexcept {
    return a.gate_ == b.gate_ && a.inner_ == b.inner_;
  }
  friend bool operator!=(const GatedExecutor& a, const GatedExecutor& b) noexcept { return !(a == b); }

 private:
  std::shared_ptr<Gate> gate_;
  asio::any_io_executor inner_;
};

}  // namespace actor::detail
