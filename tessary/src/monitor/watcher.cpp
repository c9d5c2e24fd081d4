/*
 * Runs inotify on a thread of its own and hands each translated change, or a fatal poll or read
 * failure, to the caller's callback. `watch` opens the inotify descriptor and an eventfd and
 * watches the root before starting the thread, so a root failure reaches the caller directly. The
 * thread then watches the folders below, reports the counts through `Ready` and polls both
 * descriptors until the eventfd is written by the destructor.
 */
#include "tessary/monitor/watcher.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <thread>
#include <utility>

#include "watch_tree.h"

namespace tessary::monitor {
namespace {

// Large enough to take a whole burst in few reads: the kernel queue holds
// 16384 records by default, and draining it fast is what keeps it from
// overflowing.
constexpr std::size_t READ_BUFFER_SIZE = std::size_t{256} * 1024;

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd = -1) : fd_(fd) {}
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  // Swapping hands the old descriptor to `other`, which closes it when it is destroyed.
  FileDescriptor& operator=(FileDescriptor&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

struct FileWatcher::State {
  FileDescriptor inotify;
  FileDescriptor wakeup;
  WatchTree tree;
  Callback callback;
  std::unique_ptr<char[]> buffer = std::make_unique<char[]>(READ_BUFFER_SIZE);
  std::atomic<bool> stopping = false;
  std::thread thread;  // last: joined before anything it uses goes

  // `tree` takes the descriptor from `inotify`, which is already set because members are built in
  // declaration order.
  State(FileDescriptor inotify_fd, FileDescriptor wakeup_fd, Callback cb)
      : inotify(std::move(inotify_fd)), wakeup(std::move(wakeup_fd)), tree(inotify.get()), callback(std::move(cb)) {}

  ~State() {
    if (thread.joinable()) {
      // Set before the write, so the thread sees it whether it wakes from poll or is still walking
      // folders.
      stopping.store(true);
      const std::uint64_t one = 1;
      // Cannot fail short of a full counter, and the thread also checks `stopping`.
      [[maybe_unused]] auto written = ::write(wakeup.get(), &one, sizeof one);
      thread.join();
    }
  }

  void run(const Ready& ready) {
    tree.give_up_when(&stopping);
    tree.watch_below_root();
    // A stop during the walk ends the thread without ever calling `ready`.
    if (stopping.load()) return;
    if (ready) ready({tree.watch_count(), tree.unwatched_count()});
    pollfd fds[2] = {{inotify.get(), POLLIN, 0}, {wakeup.get(), POLLIN, 0}};
    while (!stopping.load()) {
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        callback(std::unexpected(WatchFailure::from_errno(errno, {})));
        return;
      }
      // Only the destructor writes the eventfd, so any activity on it means stop.
      if (fds[1].revents != 0) return;
      if (fds[0].revents != 0 && !drain()) return;
    }
  }

  // Reads until the descriptor is empty; false when reading failed for good.
  bool drain() {
    while (!stopping.load()) {
      const ssize_t size = ::read(inotify.get(), buffer.get(), READ_BUFFER_SIZE);
      if (size < 0) {
        if (errno == EINTR) continue;
        // The non-blocking descriptor is empty, so control goes back to poll.
        if (errno == EAGAIN) return true;
        callback(std::unexpected(WatchFailure::from_errno(errno, {})));
        return false;
      }
      for (ssize_t offset = 0; offset + static_cast<ssize_t>(sizeof(inotify_event)) <= size;) {
        inotify_event record;
        std::memcpy(&record, buffer.get() + offset, sizeof record);
        const char* name = buffer.get() + offset + sizeof record;
        // The name is padded with NULs up to `len`.
        tree.handle(record, std::string_view(name, record.len == 0 ? 0 : ::strnlen(name, record.len)), callback);
        // Only whole headers are read; with a 16-byte header and `len` 16, the next record starts
        // at offset 32.
        offset += static_cast<ssize_t>(sizeof record + record.len);
      }
    }
    return true;
  }
};

std::expected<FileWatcher, WatchFailure> FileWatcher::watch(const std::filesystem::path& root, Callback callback,
                                                            Ready ready) {
  FileDescriptor inotify(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (inotify.get() < 0) return std::unexpected(WatchFailure::from_errno(errno, {}));
  FileDescriptor wakeup(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (wakeup.get() < 0) return std::unexpected(WatchFailure{WatchFailure::WakeupSemaphore{}, {}});

  auto state = std::make_unique<State>(std::move(inotify), std::move(wakeup), std::move(callback));
  // A failed root returns before the thread starts, so ~State finds nothing to join and only
  // closes both descriptors.
  if (auto watched = state->tree.watch_root_folder(root); !watched) return std::unexpected(watched.error());
  // The raw pointer stays valid because `State` lives on the heap under the watcher and joins the
  // thread in its destructor.
  state->thread = std::thread([raw = state.get(), ready = std::move(ready)] { raw->run(ready); });
  return FileWatcher(std::move(state));
}

FileWatcher::FileWatcher(std::unique_ptr<State> state) : state_(std::move(state)) {}
FileWatcher::FileWatcher(FileWatcher&&) noexcept = default;
FileWatcher& FileWatcher::operator=(FileWatcher&&) noexcept = default;
FileWatcher::~FileWatcher() = default;

}  // namespace tessary::monitor
