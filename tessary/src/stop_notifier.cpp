#include "tessary/stop_notifier.h"

#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>

namespace tessary {

asio::awaitable<void> StopWaiter::wait() const {
  auto state = state_;  // the waiter may be a temporary of the caller
  if (state->woken) co_return;
  // fire() wakes the wait by cancelling the timer. A cancellation of the
  // awaiting coroutine (the losing side of a race) ends the wait the same way.
  state->timer.expires_at(asio::steady_timer::time_point::max());
  std::error_code cancelled;
  co_await state->timer.async_wait(asio::redirect_error(asio::use_awaitable, cancelled));
}

StopWaiter StopNotifier::register_waiter() {
  auto state = std::make_shared<StopWaiter::State>(executor_);
  waiters_.push_back(state);
  return StopWaiter(std::move(state));
}

void StopNotifier::fire() {
  for (auto& waiter : std::exchange(waiters_, {})) {
    waiter->woken = true;
    waiter->timer.cancel();
  }
}

}  // namespace tessary
