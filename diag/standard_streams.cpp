#include "diag/standard_streams.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace diag {

std::expected<void, std::error_code> fill_closed_standard_streams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // open takes the lowest free number, which is `fd`: the lower ones are
    // open by now. Without O_CLOEXEC, so a child started later finds them too.
    const int opened = ::open("/dev/null", O_RDWR);
    if (opened < 0) return std::unexpected(std::error_code(errno, std::system_category()));
    if (opened != fd) {
      ::dup2(opened, fd);
      ::close(opened);
    }
  }
  return {};
}

}  // namespace diag
