// Starts the real tessary binary as a child process with its standard output
// and standard error captured, for the cross-process service tests. Waits
// only on the child's pipes (poll), with a deadline, never by sleeping.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace tessary::testing {

class TessaryProcess {
 public:
  struct Options {
    std::optional<long> open_file_limit;  // RLIMIT_NOFILE of the child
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

  void interrupt();
  // Waits for the exit (reading the rest of both streams); the exit status,
  // or -1 on timeout or when the child died of a signal.
  int wait_exit(std::chrono::milliseconds timeout = std::chrono::seconds(10));

  const std::string& log() const { return stderr_text_; }
  const std::string& output() const { return stdout_text_; }
  pid_t pid() const { return pid_; }

 private:
  // Reads whatever both pipes hold, waiting up to `timeout` for some of it.
  bool pump(std::chrono::milliseconds timeout);

  pid_t pid_ = -1;
  int stdout_fd_ = -1;
  int stderr_fd_ = -1;
  std::string stdout_text_;
  std::string stderr_text_;
  std::optional<int> exit_status_;
};

// The service's socket name for the current user.
std::string service_socket_name();

std::size_t count_of(std::string_view text, std::string_view part);

}  // namespace tessary::testing
