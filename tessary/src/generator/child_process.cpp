/*
 * Starts a helper program as a child process whose standard input and output are pipes, finds that
 * program beside the running executable or on PATH, and kills and reaps such children. spawn
 * resolves the path, makes three close-on-exec pipes (input, output and an error report), then
 * forks. The child moves the pipes onto its standard streams and execs; any failure writes errno
 * to the report pipe. The parent reads that pipe: end of file means exec closed it, so the program
 * started. ChildProcess owns the pid and both stream descriptors; its destructor and move
 * assignment kill and reap, and exit_ caches the child's exit once known.
 */
#include "tessary/generator/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

extern char** environ;

namespace tessary::generator {
namespace {

// Reads errno at the call, so it must come right after the failing call.
std::error_code last_error() { return {errno, std::generic_category()}; }

// Status errors count as not runnable instead of being reported.
bool is_runnable(const std::filesystem::path& path) {
  std::error_code ignored;
  return std::filesystem::is_regular_file(path, ignored) && ::access(path.c_str(), X_OK) == 0;
}

// Owns one end of a pipe until it is handed to a stream descriptor.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  void reset() {
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  }

 private:
  int fd_;
};

struct Pipe {
  Fd read;
  Fd write;
};

// Both ends are close-on-exec so no pipe leaks through exec; dup2 in the child gives stdin and
// stdout copies without that flag.
std::expected<Pipe, std::error_code> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(last_error());
  return Pipe{Fd(fds[0]), Fd(fds[1])};
}

// Runs in the forked child: only async-signal-safe calls until exec.
[[noreturn]] void exec_child(const char* path, pid_t parent, int stdin_fd, int stdout_fd, int report_fd, int max_fd) {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != parent) ::_exit(127);  // the service died before prctl took hold
  // A dup2 failure goes back as errno through the report pipe, so spawn fails with it.
  if (::dup2(stdin_fd, STDIN_FILENO) < 0 || ::dup2(stdout_fd, STDOUT_FILENO) < 0) {
    const int error = errno;
    (void)!::write(report_fd, &error, sizeof error);
    ::_exit(127);
  }
  // Sockets of clients, database files and watches must not live on in the
  // child: a client's connection would otherwise stay open after the service
  // closed it. Marking them close-on-exec keeps the report pipe usable until
  // exec; kernels without that flag get them closed one by one.
  constexpr unsigned close_on_exec = 1U << 2;  // CLOSE_RANGE_CLOEXEC
  // Closing starts at 3 and keeps the report pipe open until exec. The fallback loop skips
  // report_fd, which closes on exec anyway.
  if (::syscall(SYS_close_range, 3U, ~0U, close_on_exec) != 0) {
    for (int fd = STDERR_FILENO + 1; fd < max_fd; ++fd) {
      if (fd != report_fd) ::close(fd);
    }
  }
  // The program gets only its path as argv[0] and inherits the service's environment.
  char* const argv[] = {const_cast<char*>(path), nullptr};
  ::execve(path, argv, environ);
  // Reached only when execve failed.
  const int error = errno;
  (void)!::write(report_fd, &error, sizeof error);
  ::_exit(127);
}

}  // namespace

// Negative codes are shown through their unsigned bits, e.g. code -1 gives "exit code:
// 0xffffffff", and code 1 gives "exit code: 1".
std::string describe_exit(const ChildExit& exit) {
  if (exit.signalled) return fmt::format("signal: {}", exit.code);
  const auto code = static_cast<std::uint32_t>(exit.code);
  if (code & 0x8000'0000U) return fmt::format("exit code: {:#x}", code);
  return fmt::format("exit code: {}", exit.code);
}

// A name with a slash is checked as given: an existing but non-runnable file gives
// permission_denied. A bare name is looked for beside this executable first, then in each PATH
// entry in order.
std::expected<std::filesystem::path, std::error_code> find_executable(const std::string& name) {
  if (name.empty()) return std::unexpected(std::make_error_code(std::errc::no_such_file_or_directory));
  if (name.find('/') != std::string::npos) {
    if (is_runnable(name)) return std::filesystem::path(name);
    if (::access(name.c_str(), F_OK) == 0) return std::unexpected(std::make_error_code(std::errc::permission_denied));
    return std::unexpected(std::make_error_code(std::errc::no_such_file_or_directory));
  }
  std::error_code ignored;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", ignored);
  if (!ignored) {
    auto beside = self.parent_path() / name;
    if (is_runnable(beside)) return beside;
  }
  const char* search = std::getenv("PATH");
  std::string_view directories = search ? search : "";
  while (!directories.empty()) {
    const auto end = directories.find(':');
    const auto directory = directories.substr(0, end);
    directories = end == std::string_view::npos ? std::string_view{} : directories.substr(end + 1);
    // An empty entry, as the middle one in "a::b", means the current directory.
    auto candidate = std::filesystem::path(directory.empty() ? "." : directory) / name;
    if (is_runnable(candidate)) return candidate;
  }
  return std::unexpected(std::make_error_code(std::errc::no_such_file_or_directory));
}

// Follows the search order of find_executable, so the message says where the name was looked for.
std::string describe_search(const std::string& name) {
  if (name.find('/') != std::string::npos) return fmt::format("Can't find {}", name);
  std::error_code failed;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", failed);
  if (failed) return fmt::format("Can't find {} beside the running program or on PATH", name);
  return fmt::format("Can't find {} beside {} or on PATH", name, self.string());
}

void kill_and_reap_children() {
  // Every thread keeps its own list; the children may come from any of them.
  std::error_code failed;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", failed)) {
    std::ifstream listing(task.path() / "children");
    for (pid_t pid = 0; listing >> pid;) {
      ::kill(pid, SIGKILL);
      int status = 0;
      // Retries only on EINTR, so each killed child is reaped and leaves no zombie.
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }
  }
}

std::expected<ChildProcess, std::error_code> ChildProcess::spawn(const asio::any_io_executor& executor,
                                                                 const std::string& executable) {
  auto path = find_executable(executable);
  if (!path) return std::unexpected(path.error());
  auto input = make_pipe();
  if (!input) return std::unexpected(input.error());
  // Only the service's end: the child's end is a file description of its own
  // and stays blocking.
  if (const int flags = ::fcntl(input->write.get(), F_GETFL);
      flags < 0 || ::fcntl(input->write.get(), F_SETFL, flags | O_NONBLOCK) < 0) {
    return std::unexpected(last_error());
  }
  auto output = make_pipe();
  if (!output) return std::unexpected(output.error());
  auto report = make_pipe();
  if (!report) return std::unexpected(report.error());

  const std::string program = path->string();
  const pid_t parent = ::getpid();
  // Computed before fork, because exec_child makes only async-signal-safe calls.
  const int max_fd = static_cast<int>(::sysconf(_SC_OPEN_MAX));
  const pid_t pid = ::fork();
  if (pid < 0) return std::unexpected(last_error());
  if (pid == 0) {
    exec_child(program.c_str(), parent, input->read.get(), output->write.get(), report->write.get(), max_fd);
  }

  // The child's ends belong to the child now.
  input->read.reset();
  output->write.reset();
  report->write.reset();
  // Both write ends of the report pipe must be closed: the parent's by reset, the child's by exec.
  // Otherwise this read would never see end of file.
  int child_error = 0;
  ssize_t got;
  do {
    got = ::read(report->read.get(), &child_error, sizeof child_error);
  } while (got < 0 && errno == EINTR);
  // A full int means exec failed. The child has then exited, so waiting reaps it. Any other result
  // counts as a started child.
  if (got == static_cast<ssize_t>(sizeof child_error)) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    return std::unexpected(std::error_code(child_error, std::generic_category()));
  }
  // The stream descriptors take ownership, so the Fd destructors do not close these ends.
  return ChildProcess(pid, asio::posix::stream_descriptor(executor, input->write.release()),
                      asio::posix::stream_descriptor(executor, output->read.release()));
}

ChildProcess::ChildProcess(pid_t pid, asio::posix::stream_descriptor stdin_pipe,
                           asio::posix::stream_descriptor stdout_pipe)
    : pid_(pid), stdin_(std::move(stdin_pipe)), stdout_(std::move(stdout_pipe)) {}

// A pid of -1 makes the moved-from object's destructor do nothing.
ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      exit_(std::exchange(other.exit_, ChildExit{})),
      stdin_(std::move(other.stdin_)),
      stdout_(std::move(other.stdout_)) {}

// The child owned before the assignment is killed and reaped first.
ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    kill_and_reap();
    pid_ = std::exchange(other.pid_, -1);
    exit_ = std::exchange(other.exit_, ChildExit{});
    stdin_ = std::move(other.stdin_);
    stdout_ = std::move(other.stdout_);
  }
  return *this;
}

ChildProcess::~ChildProcess() { kill_and_reap(); }

// Does nothing without a pid or with a known exit. The exit is recorded as SIGKILL without
// decoding the wait status.
void ChildProcess::kill_and_reap() {
  if (pid_ <= 0 || exit_) return;
  ::kill(pid_, SIGKILL);
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  exit_ = ChildExit{true, SIGKILL};
}

// Only sends the signal; try_wait or the destructor reaps the child.
void ChildProcess::kill() {
  if (pid_ > 0 && !exit_) ::kill(pid_, SIGKILL);
}

// Does not block. A cached exit is returned as is, and once set it stops every later kill or wait
// on this pid.
std::optional<ChildExit> ChildProcess::try_wait() {
  if (pid_ <= 0 || exit_) return exit_;
  int status = 0;
  if (::waitpid(pid_, &status, WNOHANG) != pid_) return std::nullopt;
  exit_ = WIFSIGNALED(status) ? ChildExit{true, WTERMSIG(status)} : ChildExit{false, WEXITSTATUS(status)};
  return exit_;
}

}  // namespace tessary::generator
