// Shared by the generator's tests: waiting for a process to end without
// sleeping, and running with SIGPIPE at its default action so that a write
// that raised it would end the test program.
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>

namespace tessary::generator::testing {

// Waits (through a pidfd) until the process `pid` has ended, be it reaped or
// not yet; false when it still runs after `timeout`.
inline bool wait_until_ended(pid_t pid, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (pidfd < 0) return true;  // already reaped
  pollfd ready{pidfd, POLLIN, 0};
  const int got = ::poll(&ready, 1, static_cast<int>(timeout.count()));
  ::close(pidfd);
  return got == 1;
}

// SIGPIPE at its default action (ending the process) while it lives; the
// test runner may have been started with it ignored.
class DefaultSigpipe {
 public:
  DefaultSigpipe() { previous_ = ::signal(SIGPIPE, SIG_DFL); }
  ~DefaultSigpipe() { ::signal(SIGPIPE, previous_); }
  DefaultSigpipe(const DefaultSigpipe&) = delete;
  DefaultSigpipe& operator=(const DefaultSigpipe&) = delete;

 private:
  sighandler_t previous_;
};

}  // namespace tessary::generator::testing
