/*
 * Keeps the last opened media for reuse and closes it once it has sat idle. identify_file names a
 * regular file by path, device, inode, size and modification time; take returns the kept media
 * only when that identity still matches, and keep replaces it and restarts the deadline. A thread
 * started by the first keep closes media left untaken past the deadline, and the destructor stops
 * and joins it.
 */
#include "open_media.h"

namespace vxapi::detail {

std::optional<FileIdentity> identify_file(const std::string& path) {
  struct stat status {};
  if (path.empty() || ::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
  return FileIdentity{path,           status.st_dev,         status.st_ino,
                      status.st_size, status.st_mtim.tv_sec, status.st_mtim.tv_nsec};
}

MediaKeeper::~MediaKeeper() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  if (closer_.joinable()) closer_.join();
}

void MediaKeeper::keep(std::unique_ptr<OpenMedia> media) {
  std::unique_ptr<OpenMedia> replaced;
  {
    const std::lock_guard lock(mutex_);
    replaced = std::move(kept_);
    kept_ = std::move(media);
    deadline_ = std::chrono::steady_clock::now() + idle_;
    if (!closer_.joinable()) closer_ = std::thread([this] { close_when_idle(); });
  }
  changed_.notify_all();
  // `replaced` closes here, outside the lock.
}

std::unique_ptr<OpenMedia> MediaKeeper::take(const FileIdentity& identity) {
  std::unique_ptr<OpenMedia> kept;
  {
    const std::lock_guard lock(mutex_);
    kept = std::move(kept_);
  }
  // Either way the keeper is left empty; a mismatch is closed when `kept` leaves scope, outside
  // the lock.
  if (kept && kept->identity == identity) return kept;
  return nullptr;  // another file, or a changed one: closed here
}

bool MediaKeeper::holds_media() {
  const std::lock_guard lock(mutex_);
  return kept_ != nullptr;
}

void MediaKeeper::close_when_idle() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    if (!kept_) {
      changed_.wait(lock);
      continue;
    }
    // While the lock is released, keep may move the deadline and take may empty kept_, so both are
    // checked again after a timeout; otherwise the loop waits anew on the current deadline.
    if (changed_.wait_until(lock, deadline_) == std::cv_status::timeout &&
        std::chrono::steady_clock::now() >= deadline_ && kept_) {
      std::unique_ptr<OpenMedia> idle = std::move(kept_);
      // Closing a decoder joins its threads: done without holding the lock.
      lock.unlock();
      idle.reset();
      lock.lock();
    }
  }
}

}  // namespace vxapi::detail
