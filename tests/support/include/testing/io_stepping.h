#pragma once

// Helpers for the actor tests: a hand-stepped io_context and a latch that the
// test opens. Nothing here sleeps.

#include <asio/awaitable.hpp>
#include <asio/io_context.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace actor::testing {

// Runs every handler that is ready, until none is.
inline void settle(asio::io_context& io) {
  for (;;) {
    if (io.stopped()) io.restart();
    if (io.poll() == 0) return;
  }
}

// Steps the io_context until `done` holds, waiting for handlers posted from
// other threads; gives up after `limit` so that a fault fails the test
// instead of hanging it. For every test that steps an io_context by hand.
inline bool run_until(asio::io_context& io, const std::function<bool()>& done,
                      std::chrono::seconds limit = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    if (io.stopped()) io.restart();
    io.run_one_for(std::chrono::milliseconds(100));
  }
  return true;
}

// Coroutines wait on it until the test opens it.
class Latch {
 public:
  explicit Latch(asio::io_context& io) : timer_(io, asio::steady_timer::time_point::max()) {}

  asio::awaitable<void> wait() {
    if (open_) co_return;
    std::error_code opened;
    co_await timer_.async_wait(asio::redirect_error(asio::use_awaitable, opened));
  }
  void open() {
    open_ = true;
    timer_.cancel();
  }

 private:
  asio::steady_timer timer_;
  bool open_ = false;
};

using Log = std::vector<std::string>;

}  // namespace actor::testing
