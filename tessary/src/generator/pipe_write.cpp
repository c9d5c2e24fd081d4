/*
 * Writes to a pipe descriptor with SIGPIPE blocked on the calling thread, and drives those writes
 * to completion with asio. write_without_sigpipe wraps each single write(2) in a SigpipeHeld,
 * which blocks the signal and, on EPIPE, takes back the signal that write raised before the old
 * mask returns. write_all repeats such writes until the span is used up and awaits room when the
 * pipe is full, so the mask is restored before every suspension.
 */
#include "pipe_write.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include <asio/experimental/as_tuple.hpp>
#include <asio/use_awaitable.hpp>

namespace tessary::generator {
namespace {

// Holds SIGPIPE back on this thread while it lives. A SIGPIPE that a write
// raised meanwhile is taken off before the old mask returns, unless one was
// already pending before: that one belongs to somebody else.
class SigpipeHeld {
 public:
  SigpipeHeld() {
    ::sigemptyset(&pipe_only_);
    ::sigaddset(&pipe_only_, SIGPIPE);
    // Sampled before blocking: once SIGPIPE is blocked, a signal raised by our own write would
    // pend too and could not be told apart from an older one.
    sigset_t pending;
    ::sigemptyset(&pending);
    ::sigpending(&pending);
    was_pending_ = ::sigismember(&pending, SIGPIPE) == 1;
    ::pthread_sigmask(SIG_BLOCK, &pipe_only_, &previous_);
  }
  SigpipeHeld(const SigpipeHeld&) = delete;
  SigpipeHeld& operator=(const SigpipeHeld&) = delete;
  ~SigpipeHeld() { ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }

  void discard_raised() {
    if (was_pending_) return;
    const timespec no_wait{};
    // A zero timeout makes sigtimedwait a poll that takes a pending SIGPIPE or fails at once with
    // EAGAIN; only an interruption retries.
    while (::sigtimedwait(&pipe_only_, nullptr, &no_wait) < 0 && errno == EINTR) {
    }
  }

 private:
  sigset_t pipe_only_;
  sigset_t previous_;
  bool was_pending_ = false;
};

}  // namespace

std::expected<std::size_t, std::error_code> write_without_sigpipe(int fd, std::span<const std::uint8_t> bytes) {
  SigpipeHeld held;
  for (;;) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written >= 0) return static_cast<std::size_t>(written);
    const int error = errno;
    if (error == EINTR) continue;
    // Must run before `held` is destroyed, or restoring the mask would deliver the pending signal.
    if (error == EPIPE) held.discard_raised();
    return std::unexpected(std::error_code(error, std::system_category()));
  }
}

asio::awaitable<std::error_code> write_all(asio::posix::stream_descriptor& pipe, std::span<const std::uint8_t> bytes) {
  using asio::experimental::as_tuple;
  while (!bytes.empty()) {
    auto written = write_without_sigpipe(pipe.native_handle(), bytes);
    if (written) {
      // A partial write advances the span; for example, 100 bytes with 64 taken leaves 36 for the
      // next round.
      bytes = bytes.subspan(*written);
      continue;
    }
    if (written.error() != std::errc::resource_unavailable_try_again &&
        written.error() != std::errc::operation_would_block) {
      co_return written.error();
    }
    auto [wait_error] =
        co_await pipe.async_wait(asio::posix::stream_descriptor::wait_write, as_tuple(asio::use_awaitable));
    if (wait_error) co_return wait_error;
  }
  co_return std::error_code{};
}

}  // namespace tessary::generator
