/*
 * Runs the service binary as a child for tests, with a runtime folder that holds its socket, a
 * composed environment, output pipes or a pseudo-terminal, and optional file limits. pump reads
 * whatever is ready on the child's stdout and stderr into text buffers; wait_for_log,
 * wait_for_stdout and wait_exit call it until their text appears, the streams close or time runs
 * out. The exit status is cached in exit_status_ by running or wait_exit, so the child is reaped
 * once. The destructor may interrupt and wait first, then kills and reaps any child not yet
 * reaped. connect_to opens the socket that ServiceClient uses.
 */
#include "testing/tessary_process.h"

#include <fcntl.h>
#include <stdlib.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <stdexcept>

#include "plexa/pipe_name.h"

namespace tessary::testing {
namespace {

using Clock = std::chrono::steady_clock;

// Marks the descriptor -1 after closing it, so a second call does nothing and the readers treat a
// negative descriptor as a closed stream.
void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

TessaryProcess::TessaryProcess() : TessaryProcess(Options{}) {}

TessaryProcess::TessaryProcess(Options options) : interrupt_on_release_(options.interrupt_on_release) {
  // A given runtime folder is used as it is; otherwise a fresh one is made and held as long as
  // this object.
  if (options.runtime_dir) {
    runtime_dir_ = *options.runtime_dir;
  } else {
    // mkdtemp makes it 0700, as the service requires of its runtime folder.
    own_runtime_dir_.emplace("tessary-runtime");
    runtime_dir_ = own_runtime_dir_->path().string();
  }
  // Everything the child needs is made before the fork. A setting of the
  // test replaces the caller's of the same name; a terminal of the test's own
  // is described afresh, not as the caller's terminal is.
  std::vector<std::string> replaced = {"XDG_RUNTIME_DIR"};
  if (options.log_to_terminal) replaced.insert(replaced.end(), {"TERM", "COLORTERM", "NO_COLOR"});
  // The name of a setting is the text before its first '='; a setting with no '=' counts entirely
  // as its name.
  for (const auto& setting : options.environment) replaced.push_back(setting.substr(0, setting.find('=')));
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view inherited(*entry);
    const auto name = inherited.substr(0, inherited.find('='));
    // Inherited settings are kept unless their name is replaced; the order is inherited settings,
    // then XDG_RUNTIME_DIR, then the test's own. With log_to_terminal, TERM, COLORTERM and
    // NO_COLOR are dropped and come back only if the test sets them.
    if (std::find(replaced.begin(), replaced.end(), name) == replaced.end()) environment.emplace_back(inherited);
  }
  environment.push_back("XDG_RUNTIME_DIR=" + runtime_dir_);
  for (const auto& setting : options.environment) environment.push_back(setting);
  std::vector<char*> envp;
  // These pointers point into `environment` and are used only by the child's execve.
  for (auto& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);

  const std::string binary = options.binary.value_or(TESSARY_BINARY);
  // argv[0] is "tessary" for the built-in binary and the given path otherwise.
  std::vector<std::string> arguments = {options.binary ? binary : std::string("tessary")};
  arguments.insert(arguments.end(), options.arguments.begin(), options.arguments.end());
  std::vector<char*> argv;
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);

  int out[2], err[2];
  if (options.discard_output) {
    // Both streams go to /dev/null and both read ends are -1, so pump sees nothing to read and
    // wait_exit goes straight to a waitpid that blocks with no timeout.
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null < 0) throw std::runtime_error("cannot open /dev/null");
    out[0] = err[0] = -1;
    out[1] = null;
    err[1] = ::dup(null);
  } else if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe2 failed");
  }
  if (options.log_to_terminal) {
    // stderr becomes a pseudo-terminal: the child writes to its side and stderr_fd_ reads the
    // controlling end.
    const int terminal = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (terminal < 0 || ::grantpt(terminal) != 0 || ::unlockpt(terminal) != 0) {
      throw std::runtime_error("no pseudo-terminal");
    }
    const int side = ::open(::ptsname(terminal), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (side < 0) throw std::runtime_error("cannot open the pseudo-terminal");
    ::close(err[0]);
    ::close(err[1]);
    err[0] = terminal;
    err[1] = side;
  }
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  // Only in the child: dup2 leaves the new descriptors 1 and 2 without close-on-exec, and a failed
  // execve exits with status 127.
  if (pid_ == 0) {
    // Only async-signal-safe calls between fork and exec.
    ::dup2(out[1], STDOUT_FILENO);
    ::dup2(err[1], STDERR_FILENO);
    if (options.open_file_limit) {
      // Sets the soft and the hard limit both; a soft limit given as well is applied after this
      // and keeps whatever hard limit is in force.
      rlimit limit{static_cast<rlim_t>(*options.open_file_limit), static_cast<rlim_t>(*options.open_file_limit)};
      ::setrlimit(RLIMIT_NOFILE, &limit);
    }
    if (options.open_file_soft_limit) {
      rlimit limit{};
      ::getrlimit(RLIMIT_NOFILE, &limit);
      limit.rlim_cur = static_cast<rlim_t>(*options.open_file_soft_limit);
      ::setrlimit(RLIMIT_NOFILE, &limit);
    }
    ::execve(binary.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(out[1]);
  ::close(err[1]);
  // The parent keeps only the read ends; with its write ends closed, a stream reads end-of-file
  // once the child's side closes.
  stdout_fd_ = out[0];
  stderr_fd_ = err[0];
}

TessaryProcess::~TessaryProcess() {
  // With interrupt_on_release, a running child gets SIGINT and the default wait before anything
  // harsher.
  if (interrupt_on_release_ && running()) {
    interrupt();
    wait_exit();
  }
  // A child that has not been reaped is killed with SIGKILL and waited for without a timeout.
  if (!exit_status_ && pid_ > 0) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  close_fd(stdout_fd_);
  close_fd(stderr_fd_);
}

std::string TessaryProcess::socket_path() const { return runtime_dir_ + "/" + service_socket_name(); }

void TessaryProcess::send_signal(int signal_number) { ::kill(pid_, signal_number); }

void TessaryProcess::close_log() { close_fd(stderr_fd_); }

bool TessaryProcess::pump(std::chrono::milliseconds timeout) {
  std::array<pollfd, 2> fds{{{stdout_fd_, POLLIN, 0}, {stderr_fd_, POLLIN, 0}}};
  // Returns false when both streams are closed, when poll finds nothing within `timeout` and on a
  // poll error.
  if (stdout_fd_ < 0 && stderr_fd_ < 0) return false;
  const int ready = ::poll(fds.data(), fds.size(), static_cast<int>(timeout.count()));
  if (ready <= 0) return false;
  std::array<char, 4096> buffer{};
  for (auto& [fd, text] : {std::pair<int*, std::string*>{&stdout_fd_, &stdout_text_}, {&stderr_fd_, &stderr_text_}}) {
    if (*fd < 0) continue;
    pollfd probe{*fd, POLLIN, 0};
    // Each stream is probed again with no wait, so only those with data or end-of-file are read;
    // at most one 4096-byte chunk per stream is taken each call.
    if (::poll(&probe, 1, 0) <= 0) continue;
    const ssize_t n = ::read(*fd, buffer.data(), buffer.size());
    if (n <= 0) {
      // End-of-file or a read error closes that stream for good.
      close_fd(*fd);
    } else {
      text->append(buffer.data(), static_cast<std::size_t>(n));
    }
  }
  return true;
}

bool TessaryProcess::wait_for_log(std::string_view text, std::size_t occurrences, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  // Counts over all stderr text gathered so far, including text from before this call; false when
  // the deadline passes or stderr closes first.
  while (count_of(stderr_text_, text) < occurrences) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0 || stderr_fd_ < 0) return false;
    pump(left);
  }
  return true;
}

bool TessaryProcess::wait_for_stdout(std::string_view text, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (stdout_text_.find(text) == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0 || stdout_fd_ < 0) return false;
    pump(left);
  }
  return true;
}

void TessaryProcess::interrupt() { ::kill(pid_, SIGINT); }

int TessaryProcess::wait_exit(std::chrono::milliseconds timeout) {
  if (exit_status_) return *exit_status_;
  const auto deadline = Clock::now() + timeout;
  // Both streams close when the process ends.
  while (stdout_fd_ >= 0 || stderr_fd_ >= 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // -1 when the streams stay open past the deadline; the child is then left unreaped, so a later
    // call can wait again.
    if (left.count() <= 0) return -1;
    pump(left);
  }
  int status = 0;
  if (::waitpid(pid_, &status, 0) != pid_) return -1;
  // A child ended by a signal also gives -1.
  exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return *exit_status_;
}

bool TessaryProcess::running() {
  if (exit_status_) return false;
  int status = 0;
  // 0 from WNOHANG means the child is still running; any result other than pid_, including an
  // error, also reports it as running.
  if (::waitpid(pid_, &status, WNOHANG) != pid_) return true;
  exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return false;
}

std::size_t count_of(std::string_view text, std::string_view part) {
  std::size_t count = 0;
  // Matches do not overlap, since the search resumes after each match: "aaa" holds "aa" once.
  for (auto at = text.find(part); at != std::string_view::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

std::string service_socket_name() { return plexa::pipe_name("qk_tq").value(); }

int connect_to(const std::string& path) {
  sockaddr_un address{};
  // sun_path needs room for the terminating NUL, so the path must be shorter than the field; errno
  // tells the caller why it failed.
  if (path.size() >= sizeof address.sun_path) {
    errno = ENAMETOOLONG;
    return -1;
  }
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  address.sun_family = AF_UNIX;
  // The address was zeroed, so the copied path is already NUL-terminated.
  std::memcpy(address.sun_path, path.data(), path.size());
  // Long enough for a loaded two-core machine to render a round for
  // thousands of references; a hang still ends the test.
  timeval limit{30, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  // errno is saved across close so the caller sees connect's own error, for example when the
  // socket does not exist yet and ServiceClient retries.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    const int error = errno;
    ::close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

}  // namespace tessary::testing
