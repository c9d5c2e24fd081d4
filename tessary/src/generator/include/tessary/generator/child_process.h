// A child program started with piped standard input and output; its standard
// error is the service's own. Releasing the object kills the child (SIGKILL)
// and reaps it, so no child outlives its owner; the child also asks the kernel
// for SIGKILL should the service die first.
//
// Created and used on the main thread; the pipes are Asio stream descriptors
// on the executor given at spawn.
#pragma once

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include <asio/any_io_executor.hpp>
#include <asio/posix/stream_descriptor.hpp>

namespace tessary::generator {

// How a child ended, as waitpid reported it.
struct ChildExit {
  bool signalled = false;
  int code = 0;  // exit status, or the signal number when signalled
};

// "exit code: 1", "exit code: 0x80000003" (highest bit set), "signal: 9".
std::string describe_exit(const ChildExit& exit);

// Resolves a program name the way the service looks for its child: a name
// with a slash is taken as it is; a bare name is looked for in the folder of
// the running executable first, then along PATH.
std::expected<std::filesystem::path, std::error_code> find_executable(const std::string& name);

// Where find_executable looked, for the line that says it found nothing:
// "Can't find pictory beside /path/to/tessary or on PATH", or "Can't find
// /given/path" for a name with a slash.
std::string describe_search(const std::string& name);

// Kills every child of this process (SIGKILL) and reaps each. For the entry
// point, on the main thread, right before the process ends without teardown:
// a child that outlived the service's descriptors would see its input end
// first, and say so on the standard error it shares with the service.
void kill_and_reap_children();

class ChildProcess {
 public:
  static std::expected<ChildProcess, std::error_code> spawn(const asio::any_io_executor& executor,
                                                            const std::string& executable);
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ~ChildProcess();

  // The child's standard input is non-blocking on this side, so that a full
  // pipe never stalls the main thread (see write_all).
  asio::posix::stream_descriptor& stdin_pipe() { return stdin_; }
  asio::posix::stream_descriptor& stdout_pipe() { return stdout_; }
  pid_t pid() const { return pid_; }

  // Asks without waiting whether the child has ended. nullopt: still running
  // (or the question itself failed).
  std::optional<ChildExit> try_wait();

  // SIGKILL now; the child is reaped by try_wait or on release. Its pipes
  // close with it, which ends any exchange in progress.
  void kill();

 private:
  ChildProcess(pid_t pid, asio::posix::stream_descriptor stdin_pipe, asio::posix::stream_descriptor stdout_pipe);
  void kill_and_reap();

  pid_t pid_;
  std::optional<ChildExit> exit_;  // set once reaped
  asio::posix::stream_descriptor stdin_;
  asio::posix::stream_descriptor stdout_;
};

}  // namespace tessary::generator
