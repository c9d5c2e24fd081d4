// A one-shot signal shared by the server and everyone waiting for its end.
// fire() wakes the waiters registered at that moment and keeps nothing for
// waiters registered later. Main thread only; shared by reference counting.
#pragma once

#include <memory>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/steady_timer.hpp>

namespace tessary {

class StopWaiter {
 public:
  // Completes once the notifier this waiter was registered with has fired
  // (at once if it already has), or when the awaiting coroutine is cancelled.
  asio::awaitable<void> wait() const;

 private:
  friend class StopNotifier;
  struct State {
    explicit State(const asio::any_io_executor& executor) : timer(executor) {}
    asio::steady_timer timer;
    bool woken = false;
  };
  explicit StopWaiter(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

class StopNotifier {
 public:
  explicit StopNotifier(asio::any_io_executor executor) : executor_(std::move(executor)) {}

  StopWaiter register_waiter();
  void fire();

 private:
  asio::any_io_executor executor_;
  std::vector<std::shared_ptr<StopWaiter::State>> waiters_;
};

}  // namespace tessary
