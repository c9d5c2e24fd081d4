// Starts the real tessary binary as a child process with its standard output
// and standard error captured, for the cross-process service tests. Waits
// only on the child's pipes (poll), with a deadline, never by sleeping.
//
// Each service gets a runtime folder of its own (XDG_RUNTIME_DIR pointing to
// a fresh 0700 temporary folder, removed with the object), so services of
// different tests never meet and tests run in parallel. Connect to
// socket_path().
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "testing/temp_folder.h"

namespace tessary::testing {

class TessaryProcess {
 public:
  struct Options {
    // Every member has a default, so that designated initializers may name
    // any subset of them.
    std::optional<long> open_file_limit = std::nullopt;       // RLIMIT_NOFILE of the child, soft and hard
    std::optional<long> open_file_soft_limit = std::nullopt;  // the soft limit alone
    // Another service's runtime_dir() (to meet it on purpose), or a folder the
    // test prepared; the object then leaves the folder in place.
    std::optional<std::string> runtime_dir = std::nullopt;
    // NAME=value settings of the child's environment, in place of the
    // caller's settings of those names.
    std::vector<std::string> environment = {};
    // Standard error on a terminal (a pseudo-terminal the object reads), as
    // when a person starts the service; lines then end in "\r\n". The
    // caller's TERM, COLORTERM and NO_COLOR describe another terminal and are
    // not passed on.
    bool log_to_terminal = false;
    // Both streams to /dev/null, for a child that runs long unread (a
    // benchmark's): log() and output() stay empty and the waits for them fail.
    bool discard_output = false;
    // Another program than the tessary built with the tests (a copy of it
    // beside another renderer, or a server of the same framing), and the
    // arguments it is given.
    std::optional<std::string> binary = std::nullopt;
    std::vector<std::string> arguments = {};
    // On release, SIGINT and a wait for the exit, as an operator stops the
    // service, instead of SIGKILL.
    bool interrupt_on_release = false;
  };

  TessaryProcess();
  explicit TessaryProcess(Options options);
  TessaryProcess(const TessaryProcess&) = delete;
  TessaryProcess& operator=(const TessaryProcess&) = delete;
  ~TessaryProcess();  // kills the child if it still runs

  // Reads standard error until `text` has arrived `occurrences` times; false
  // on timeout or when the child closed standard error first.
  bool wait_for_log(std::string_view text, std::size_t occurrences = 1,
                    std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Waits until standard output holds `text`.
  bool wait_for_stdout(std::string_view text, std::chrono::milliseconds timeout = std::chrono::seconds(10));

  void interrupt();  // SIGINT
  void send_signal(int signal_number);
  // Closes the reading end of the child's standard error, as a reader that
  // has gone would (tessary 2>&1 | head). log() keeps what was read.
  void close_log();
  // Waits for the exit (reading the rest of both streams); the exit status,
  // or -1 on timeout or when the child died of a signal. With discard_output
  // there is no stream to time the wait by, and it waits as long as it takes.
  int wait_exit(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Whether the child still runs; one that has ended is reaped here, and
  // wait_exit() then gives its status at once.
  bool running();

  const std::string& log() const { return stderr_text_; }
  const std::string& output() const { return stdout_text_; }
  pid_t pid() const { return pid_; }
  // The folder holding the service's socket, and the socket itself.
  const std::string& runtime_dir() const { return runtime_dir_; }
  std::string socket_path() const;

 private:
  // Reads whatever both pipes hold, waiting up to `timeout` for some of it.
  bool pump(std::chrono::milliseconds timeout);

  pid_t pid_ = -1;
  int stdout_fd_ = -1;
  int stderr_fd_ = -1;
  std::string stdout_text_;
  std::string stderr_text_;
  std::optional<int> exit_status_;
  bool interrupt_on_release_ = false;
  std::string runtime_dir_;
  std::optional<TempFolder> own_runtime_dir_;  // unless the test gave one
};

// The service's socket file name for the current user ("qk_tq_alice.sock");
// the socket is this name in the service's runtime_dir().
std::string service_socket_name();

// A blocking stream socket connected to the socket file `path`, with a
// receive time-out of 30 s; -1 when the connect fails (errno says why).
int connect_to(const std::string& path);

std::size_t count_of(std::string_view text, std::string_view part);

}  // namespace tessary::testing
