/*
 * Runs a program as a child with its standard input and output on pipes and its standard error
 * sent to a file, and speaks a length-prefixed packet framing over those pipes. write_packet puts
 * an 8-byte little-endian length before the payload and hands it to write, which loops until every
 * byte is out. read_packet reads the same header and then the payload through read_exact, and both
 * reads share one deadline. close_input ends the child's input and wait polls for its exit. The
 * destructor closes both pipe ends and kills and reaps any child that wait has not reaped.
 * standard_error rereads the whole error file on every call.
 */
#include "child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace pictory_test {

ChildProcess::ChildProcess(const std::filesystem::path& executable, const std::filesystem::path& stderr_file)
    : stderr_file_(stderr_file) {
  // in carries bytes from the test to the child and out carries bytes back. O_CLOEXEC keeps the
  // parent's ends out of the child, past the dup2 copies, so closing input_ is seen by the child
  // as end of input.
  int in[2], out[2];
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  // The child opens the error file itself and truncates it, so each ChildProcess starts with an
  // empty log.
  posix_spawn_file_actions_addopen(&actions, 2, stderr_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const std::string program = executable.string();
  char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
  const int rc = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  // Only the write end of in and the read end of out stay with the parent. The child's ends were
  // closed just above, so a read sees end of file once the child exits.
  input_ = in[1];
  output_ = out[0];
  if (rc != 0) throw std::runtime_error("cannot start " + program);
  // A child that died must show up as a failed write, not kill the test.
  ::signal(SIGPIPE, SIG_IGN);
}

ChildProcess::~ChildProcess() {
  if (input_ >= 0) ::close(input_);
  if (output_ >= 0) ::close(output_);
  // pid_ is -1 once wait has reaped the child, so only a child that has not been reaped is killed
  // and then waited for, which leaves no zombie.
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
}

void ChildProcess::write(std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(input_, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::runtime_error("write to the child failed");
    // A pipe write may take fewer bytes than asked, so the loop resends the rest. EINTR retries.
    // With SIGPIPE ignored, a dead child's EPIPE lands in the throw above.
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
}

void ChildProcess::write_packet(std::span<const std::uint8_t> payload) {
  std::vector<std::uint8_t> packet(8);
  std::uint64_t length = payload.size();
  // The length goes out as 8 bytes, least significant first: a 3-byte payload gets the header 03
  // 00 00 00 00 00 00 00.
  for (int i = 0; i < 8; ++i) packet[i] = static_cast<std::uint8_t>(length >> (8 * i));
  packet.insert(packet.end(), payload.begin(), payload.end());
  write(packet);
}

// Returns false on deadline, end of file or a read error. Bytes already read stay in data.
bool ChildProcess::read_exact(std::uint8_t* data, std::size_t size, std::chrono::steady_clock::time_point deadline) {
  while (size > 0) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // The remaining time is recomputed on every pass, so all reads for one packet share one
    // deadline. Less than a whole millisecond left counts as expired.
    if (left.count() <= 0) return false;
    pollfd fd{output_, POLLIN, 0};
    // A poll timeout or an interrupt loops back to the deadline check. A hang-up with no data lets
    // the read return 0, which gives false.
    if (::poll(&fd, 1, static_cast<int>(left.count())) <= 0) continue;
    const ssize_t n = ::read(output_, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

std::optional<std::vector<std::uint8_t>> ChildProcess::read_packet(std::chrono::seconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::uint8_t header[8];
  if (!read_exact(header, 8, deadline)) return std::nullopt;
  std::uint64_t length = 0;
  for (int i = 0; i < 8; ++i) length |= static_cast<std::uint64_t>(header[i]) << (8 * i);
  // A reply longer than 1 MiB (1,048,576 bytes) counts as no packet, and its payload is not read.
  if (length > (1u << 20)) return std::nullopt;
  std::vector<std::uint8_t> payload(length);
  if (!read_exact(payload.data(), payload.size(), deadline)) return std::nullopt;
  return payload;
}

void ChildProcess::close_input() {
  if (input_ >= 0) ::close(input_);
  input_ = -1;
}

int ChildProcess::wait(std::chrono::seconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  int status = 0;
  for (;;) {
    // WNOHANG with a 10 ms sleep, instead of a blocking wait, lets a hung child give -1 after the
    // timeout and leaves it for the destructor to kill.
    const pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) break;
    if (std::chrono::steady_clock::now() > deadline) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Marks the child as reaped, so the destructor neither kills it nor waits for it again.
  pid_ = -1;
  // A child ended by a signal also reports -1, the same as a timeout.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string ChildProcess::standard_error() const {
  // Read fresh on each call, so it holds whatever the child has written so far.
  std::ifstream in(stderr_file_);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace pictory_test
