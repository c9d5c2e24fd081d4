#include "small_disk.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace tessary::testing {

namespace {

std::string system_error(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

std::optional<std::string>& refusal() {
  static std::optional<std::string> why = std::string("the mount namespace was not entered");
  return why;
}

}  // namespace

std::optional<std::string> enter_mount_namespace() {
  // The namespace's mounts keep their propagation: "/" need not be a mount
  // point (in a chroot it is not), and each small disk makes its own mount
  // private instead.
  if (::unshare(CLONE_NEWNS) != 0) {
    refusal() = system_error("unshare(CLONE_NEWNS)");
  } else {
    refusal().reset();
  }
  return refusal();
}

const std::optional<std::string>& mount_refusal() { return refusal(); }

SmallDisk::SmallDisk(std::size_t bytes) : folder_("small-disk", RemovalWatch::Mounts::Unmount), root_(folder_.path()) {
  if (mount_refusal()) {
    failure_ = mount_refusal();
    return;
  }
  // The folder becomes a mount of its own, made private before the tmpfs
  // goes on it, so the tmpfs never propagates to the namespace we came from.
  // Where the folder's file system is shared, that namespace sees only the
  // bind of an empty folder, which goes when the folder is removed.
  if (::mount(root_.c_str(), root_.c_str(), nullptr, MS_BIND, nullptr) != 0) {
    failure_ = system_error("binding the disk's folder onto itself");
    return;
  }
  bound_ = true;
  if (::mount(nullptr, root_.c_str(), nullptr, MS_PRIVATE, nullptr) != 0) {
    failure_ = system_error("making the disk's folder private");
    return;
  }
  const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
  if (::mount("tmpfs", root_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
    failure_ = system_error("mounting a tmpfs");
    return;
  }
  mounted_ = true;
}

SmallDisk::~SmallDisk() {
  // Before the folder goes: a mount point cannot be removed.
  if (mounted_) ::umount2(root_.c_str(), MNT_DETACH);
  if (bound_) ::umount2(root_.c_str(), MNT_DETACH);
}

std::size_t SmallDisk::fill() {
  const int fd = ::open((root_ / "filler").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return 0;
  const std::vector<char> block(4096, 'f');
  std::size_t written = 0;
  for (;;) {
    const ssize_t n = ::write(fd, block.data(), block.size());
    if (n <= 0) break;
    written += static_cast<std::size_t>(n);
  }
  // The last bytes that fit, one at a time, so not even a partial page is left.
  for (;;) {
    if (::write(fd, block.data(), 1) != 1) break;
    ++written;
  }
  ::close(fd);
  return written;
}

void SmallDisk::free() {
  std::error_code ignored;
  std::filesystem::remove(root_ / "filler", ignored);
}

}  // namespace tessary::testing
