#include "watch_tree.h"

#include <cerrno>
#include <system_error>
#include <vector>

namespace tessary::monitor {
namespace {

namespace fs = std::filesystem;

// Neither IN_ACCESS nor IN_MODIFY: a file copied in is reported once, when it
// is closed, rather than once per write.
constexpr std::uint32_t CHANGE_MASK =
    IN_CREATE | IN_CLOSE_WRITE | IN_ATTRIB | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE | IN_DELETE_SELF;
// Links inside the tree are reported as entries but never followed, so a link
// to a folder outside cannot widen the watch.
constexpr std::uint32_t FOLDER_MASK = CHANGE_MASK | IN_ONLYDIR | IN_DONT_FOLLOW;

bool is_within(const fs::path& path, const fs::path& folder) {
  const std::string& p = path.native();
  const std::string& f = folder.native();
  return p.starts_with(f) && (p.size() == f.size() || p[f.size()] == '/' || f.ends_with('/'));
}

FileEvent event(EventKind kind, EventDetail detail, fs::path path) {
  return FileEvent{kind, detail, {std::move(path)}};
}

}  // namespace

std::expected<void, WatchFailure> WatchTree::watch_root(const fs::path& root) {
  auto watched = watch_root_folder(root);
  if (watched) watch_below_root();
  return watched;
}

std::expected<void, WatchFailure> WatchTree::watch_root_folder(const fs::path& root) {
  std::error_code ec;
  const fs::file_status status = fs::status(root, ec);
  if (!fs::is_directory(status) && !fs::is_regular_file(status)) {
    return std::unexpected(WatchFailure{WatchFailure::PathNotFound{}, {root}});
  }
  root_ = root;
  root_is_file_ = fs::is_regular_file(status);
  const std::uint32_t mask = root_is_file_ ? CHANGE_MASK : (CHANGE_MASK | IN_ONLYDIR);
  const int wd = add_watch(root, mask);
  if (wd < 0) {
    const int error = errno;
    if (error == ENOSPC) {
      // Watched no better than the budget allows, like the folders below.
      ++unwatched_;
      return {};
    }
    // Gone or unreadable between the check and the watch: the path cannot be opened.
    if (error == ENOENT || error == EACCES || error == ENOTDIR) {
      return std::unexpected(WatchFailure{WatchFailure::NoPath{}, {root}});
    }
    return std::unexpected(WatchFailure::from_errno(error, {root}));
  }
  folders_[wd] = root;
  return {};
}

void WatchTree::watch_below_root() {
  // The root's own watch is in place; now the folders below it, quietly.
  if (!root_is_file_) watch_entries_of(root_, nullptr, {EventKind::Create, EventDetail::None});
}

void WatchTree::watch_folder_tree(const fs::path& folder, const Sink* emit, std::optional<EntryReport> entries) {
  // A work list rather than recursion: the depth of a tree is not ours to bound.
  std::vector<fs::path> pending{folder};
  while (!pending.empty()) {
    if (stop_ && stop_->load(std::memory_order_relaxed)) return;
    fs::path current = std::move(pending.back());
    pending.pop_back();
    const int wd = add_watch(current, FOLDER_MASK);
    const int error = wd < 0 ? errno : 0;
    if (wd >= 0) {
      folders_[wd] = current;
    } else if (error == ENOSPC) {
      // Out of watches: the folders below are still counted, and watched
      // where the budget comes back.
      ++unwatched_;
    } else {
      // ENOENT/ENOTDIR: removed or replaced by a file before we got to it;
      // whatever took its place is reported by its own event.
      if (emit && error != ENOENT && error != ENOTDIR)
        (*emit)(std::unexpected(WatchFailure::from_errno(error, {current})));
      continue;
    }
    // Scan only after the watch is in place: an entry created meanwhile is then
    // either found here or reported by the watch (possibly both), never lost.
    std::error_code ec;
    for (fs::directory_iterator it(current, fs::directory_options::skip_permission_denied, ec), end; it != end;
         it.increment(ec)) {
      if (emit && entries) (*emit)(event(entries->kind, entries->detail, it->path()));
      std::error_code type_error;
      if (it->is_directory(type_error) && !it->is_symlink(type_error)) pending.push_back(it->path());
    }
  }
}

void WatchTree::watch_entries_of(const fs::path& folder, const Sink* emit, EntryReport entries) {
  std::error_code ec;
  for (fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end; it != end;
       it.increment(ec)) {
    if (emit) (*emit)(event(entries.kind, entries.detail, it->path()));
    std::error_code type_error;
    if (it->is_directory(type_error) && !it->is_symlink(type_error)) {
      watch_folder_tree(it->path(), emit, entries);
    }
  }
}

int WatchTree::add_watch(const fs::path& path, std::uint32_t mask) {
  if (add_watch_) return add_watch_(inotify_fd_, path.c_str(), mask);
  return inotify_add_watch(inotify_fd_, path.c_str(), mask);
}

void WatchTree::forget_folder_tree(const fs::path& folder) {
  for (auto it = folders_.begin(); it != folders_.end();) {
    if (is_within(it->second, folder)) {
      inotify_rm_watch(inotify_fd_, it->first);
      it = folders_.erase(it);
    } else {
      ++it;
    }
  }
}

void WatchTree::handle(const inotify_event& record, std::string_view name, const Sink& emit) {
  if (record.mask & IN_Q_OVERFLOW) {
    rescan(emit);
    return;
  }
  const auto found = folders_.find(record.wd);
  if (found == folders_.end()) return;  // a watch already forgotten; its folder moved or went
  if (record.mask & IN_IGNORED) {
    folders_.erase(found);
    return;
  }
  fs::path path = name.empty() ? found->second : found->second / name;
  const bool is_folder = (record.mask & IN_ISDIR) != 0;

  if (record.mask & IN_DELETE_SELF) {
    // A folder's own removal is already reported by its parent's IN_DELETE;
    // only a watched file has no parent watch to say so.
    if (root_is_file_) emit(event(EventKind::Remove, EventDetail::None, std::move(path)));
    return;
  }
  if (record.mask & IN_CREATE) {
    emit(event(EventKind::Create, EventDetail::None, path));
    // Entries made in the new folder before its watch was in place would go
    // unreported otherwise.
    if (is_folder) watch_folder_tree(path, &emit, EntryReport{EventKind::Create, EventDetail::None});
  } else if (record.mask & IN_CLOSE_WRITE) {
    emit(event(EventKind::Modify, EventDetail::Data, std::move(path)));
  } else if (record.mask & IN_ATTRIB) {
    emit(event(EventKind::Modify, EventDetail::Metadata, std::move(path)));
  } else if (record.mask & IN_MOVED_FROM) {
    // The folder's watches would keep reporting under its old name, or from
    // outside the tree; if it moved within the tree, IN_MOVED_TO adds it anew.
    if (is_folder) forget_folder_tree(path);
    emit(event(EventKind::Modify, EventDetail::NameFrom, std::move(path)));
  } else if (record.mask & IN_MOVED_TO) {
    emit(event(EventKind::Modify, EventDetail::NameTo, path));
    // A folder renamed or moved in is one change: its old and new names are
    // reported, not each entry inside it, although each has a new path. Its
    // folders are watched from now on.
    if (is_folder) watch_folder_tree(path, &emit, std::nullopt);
  } else if (record.mask & IN_DELETE) {
    emit(event(EventKind::Remove, EventDetail::None, std::move(path)));
  }
}

void WatchTree::rescan(const Sink& emit) {
  if (root_is_file_) {
    emit(event(EventKind::Any, EventDetail::Rescan, root_));
    return;
  }
  // Adding a watch to a folder that has one returns the same descriptor, so
  // this only fills the gaps that the lost records would have filled.
  watch_entries_of(root_, &emit, {EventKind::Any, EventDetail::Rescan});
}

}  // namespace tessary::monitor
