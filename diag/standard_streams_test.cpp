#include "diag/standard_streams.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <bitset>

#include <gtest/gtest.h>

namespace diag {
namespace {

bool is_dev_null(int fd) {
  struct stat of_fd {};
  struct stat of_null {};
  return ::fstat(fd, &of_fd) == 0 && ::stat("/dev/null", &of_null) == 0 && S_ISCHR(of_fd.st_mode) &&
         of_fd.st_rdev == of_null.st_rdev;
}

bool same_file(int fd, const struct stat& before) {
  struct stat now {};
  return ::fstat(fd, &now) == 0 && now.st_dev == before.st_dev && now.st_ino == before.st_ino;
}

// Runs the helper in a child whose descriptors named by `closed` (bit n:
// descriptor n) are closed and whose others are ends of a pipe. The child's
// status is a bit mask of the descriptors that came out wrong; 0x80 when the
// helper failed.
int wrong_descriptors_after_filling(std::bitset<3> closed) {
  std::array<int, 2> pipe_ends{};
  if (::pipe(pipe_ends.data()) != 0) return -1;
  const pid_t child = ::fork();
  if (child == 0) {
    std::array<struct stat, 3> before{};
    for (int fd = 0; fd <= 2; ++fd) {
      if (closed[fd]) {
        ::close(fd);
      } else {
        ::dup2(pipe_ends[fd == 0 ? 0 : 1], fd);
        ::fstat(fd, &before[fd]);
      }
    }
    ::close(pipe_ends[0]);
    ::close(pipe_ends[1]);
    if (!fill_closed_standard_streams()) ::_exit(0x80);
    int wrong = 0;
    for (int fd = 0; fd <= 2; ++fd) {
      const bool right = closed[fd] ? is_dev_null(fd) : same_file(fd, before[fd]);
      if (!right) wrong |= 1 << fd;
    }
    ::_exit(wrong);
  }
  ::close(pipe_ends[0]);
  ::close(pipe_ends[1]);
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TEST(fill_closed_standard_streams, opens_dev_null_on_exactly_the_closed_ones_for_every_combination) {
  for (unsigned mask = 0; mask < 8; ++mask) {
    const std::bitset<3> closed(mask);
    EXPECT_EQ(wrong_descriptors_after_filling(closed), 0) << "closed descriptors (bits 2..0): " << closed;
  }
}

}  // namespace
}  // namespace diag
