#include "replacement_file.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>

namespace pictory {
namespace {

// A few tries are plenty: a clash needs another writer to pick the same
// 64 random bits for the same destination.
constexpr int NAME_ATTEMPTS = 8;

std::string random_suffix() {
  std::uint64_t bits = 0;
  // Without random bytes the process id and the address of a local still
  // differ between writers; the exclusive create settles any clash.
  if (::getrandom(&bits, sizeof bits, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bits)) {
    bits = static_cast<std::uint64_t>(::getpid()) << 32 ^ reinterpret_cast<std::uintptr_t>(&bits);
  }
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(bits));
  return text;
}

std::string temporary_name_for(const std::string& name) { return "." + name + "." + random_suffix() + ".tmp"; }

void close_quietly(int fd) {
  if (fd >= 0) ::close(fd);
}

// Gives the unnamed file open as `file` the name `name` in `folder`, through
// /proc: naming the descriptor itself would ask for a privilege.
int link_unnamed(int file, int folder, const std::string& name) {
  const std::string path = "/proc/self/fd/" + std::to_string(file);
  return ::linkat(AT_FDCWD, path.c_str(), folder, name.c_str(), AT_SYMLINK_FOLLOW);
}

}  // namespace

std::expected<ReplacementFile, IoError> ReplacementFile::create(const std::string& destination) {
  const auto slash = destination.rfind('/');
  std::string folder_path = slash == std::string::npos ? "." : destination.substr(0, slash == 0 ? 1 : slash);
  std::string name = slash == std::string::npos ? destination : destination.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return std::unexpected(IoError::from_errno(EISDIR));

  // O_NOFOLLOW reaches only the last component: the folder that will hold
  // the file must be a folder, not a link to one somewhere else.
  const int folder = ::open(folder_path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (folder < 0) return std::unexpected(IoError::from_errno(errno));

  // A file without a name until it is complete: a writer killed while it
  // writes (a render past its time limit) leaves nothing in the folder. File
  // systems without unnamed files get the hidden name at once, and any
  // error of theirs comes from that create; so does a process without /proc,
  // through which an unnamed file is given its name.
  if (::access("/proc/self/fd", X_OK) == 0) {
    const int unnamed = ::openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644);
    if (unnamed >= 0) return ReplacementFile(folder, unnamed, std::string(), std::move(name));
  }

  for (int attempt = 0; attempt < NAME_ATTEMPTS; ++attempt) {
    std::string temporary = temporary_name_for(name);
    const int file = ::openat(folder, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (file >= 0) return ReplacementFile(folder, file, std::move(temporary), std::move(name));
    if (errno != EEXIST) {
      const int error = errno;
      close_quietly(folder);
      return std::unexpected(IoError::from_errno(error));
    }
  }
  close_quietly(folder);
  return std::unexpected(IoError::from_errno(EEXIST));
}

ReplacementFile::ReplacementFile(int folder, int file, std::string temporary_name, std::string final_name)
    : folder_(folder), file_(file), temporary_name_(std::move(temporary_name)), final_name_(std::move(final_name)) {}

ReplacementFile::ReplacementFile(ReplacementFile&& other) noexcept
    : folder_(std::exchange(other.folder_, -1)),
      file_(std::exchange(other.file_, -1)),
      temporary_name_(std::move(other.temporary_name_)),
      final_name_(std::move(other.final_name_)),
      published_(std::exchange(other.published_, true)) {}

ReplacementFile::~ReplacementFile() {
  discard();
  close_quietly(folder_);
}

void ReplacementFile::discard() {
  close_quietly(std::exchange(file_, -1));
  if (!published_ && folder_ >= 0 && !temporary_name_.empty()) ::unlinkat(folder_, temporary_name_.c_str(), 0);
  published_ = true;
}

std::expected<void, IoError> ReplacementFile::name_unnamed() {
  int error = EEXIST;
  for (int attempt = 0; attempt < NAME_ATTEMPTS; ++attempt) {
    std::string temporary = temporary_name_for(final_name_);
    if (link_unnamed(file_, folder_, temporary) == 0) {
      temporary_name_ = std::move(temporary);
      return {};
    }
    error = errno;
    if (error != EEXIST) break;
  }
  discard();
  return std::unexpected(IoError::from_errno(error));
}

std::expected<void, IoError> ReplacementFile::write_all(const unsigned char* data, std::size_t size) {
  if (file_ < 0) return std::unexpected(IoError::from_errno(EBADF));
  while (size > 0) {
    const ssize_t written = ::write(file_, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(IoError::from_errno(errno));
    }
    if (written == 0) return std::unexpected(IoError::custom(IoErrorKind::WriteZero, "failed to write whole buffer"));
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return {};
}

std::expected<void, IoError> ReplacementFile::publish() {
  if (file_ < 0 || published_) return std::unexpected(IoError::from_errno(EBADF));
  // Named only now, and renamed over the destination right after.
  if (temporary_name_.empty()) {
    if (auto named = name_unnamed(); !named) return named;
  }
  // A full disk or quota may show only at close (network file systems).
  const int closed = ::close(std::exchange(file_, -1));
  if (closed != 0 && errno != EINTR) {
    const int error = errno;
    discard();
    return std::unexpected(IoError::from_errno(error));
  }
  // rename replaces the name itself: a link there is replaced, its target
  // is never opened.
  if (::renameat(folder_, temporary_name_.c_str(), folder_, final_name_.c_str()) != 0) {
    const int error = errno;
    discard();
    return std::unexpected(IoError::from_errno(error));
  }
  published_ = true;
  return {};
}

}  // namespace pictory
