#pragma once

#include <sys/inotify.h>

#include <atomic>
#include <cstdint>
#include <utility>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>
#include <unordered_map>

#include "tessary/monitor/event.h"

namespace tessary::monitor {

// The set of inotify watches that together cover one folder and everything
// below it, and the translation of inotify records into `FileEvent`s.
//
// inotify watches one folder per watch, so the tree adds a watch for every
// folder it finds at the start and for every folder that appears later,
// scanning a new folder once its watch is in place so that files created in it
// before then are reported too. Not thread-safe: built by `FileWatcher` and then
// used only by its thread. Does not own the inotify descriptor.
//
// The user's inotify watches are a budget shared by every process of the
// user (/proc/sys/user/max_inotify_watches). A folder refused for want of it
// (ENOSPC) is counted as unwatched and the walk goes on, so that the count
// is complete and the folders the budget allows are still watched; the root
// included, so that a tree is never refused for what other trees took.
class WatchTree {
 public:
  using Sink = std::function<void(WatchResult)>;
  // inotify_add_watch, or a stand-in of the same contract (a test's budget).
  using AddWatch = std::function<int(int fd, const char* path, std::uint32_t mask)>;

  explicit WatchTree(int inotify_fd, AddWatch add_watch = {})
      : inotify_fd_(inotify_fd), add_watch_(std::move(add_watch)) {}

  // Watches `root` (a folder, recursively, or a single regular file). Only a
  // failure on the root itself is returned; folders below it that vanish or
  // refuse to be watched meanwhile are skipped.
  std::expected<void, WatchFailure> watch_root(const std::filesystem::path& root);

  // watch_root in two steps, so that the long one may run elsewhere: the
  // root's own watch (and its failure), then the folders below it. Changes
  // in a folder made before its watch is in place are not reported, unless
  // the folder itself is new: then its parent's watch reports it.
  std::expected<void, WatchFailure> watch_root_folder(const std::filesystem::path& root);
  void watch_below_root();

  // Makes the watching of folders below the root give up once `*stop` is
  // set (by another thread); the flag must outlive the tree.
  void give_up_when(const std::atomic<bool>* stop) { stop_ = stop; }

  // Translates one record read from the inotify descriptor, emitting the
  // events it stands for, adding watches for new folders and forgetting
  // watches of folders moved away.
  void handle(const inotify_event& record, std::string_view name, const Sink& emit);

  // After the kernel queue overflowed: watches every folder that lacks a watch
  // and reports every entry of the tree, as any of them may have changed.
  void rescan(const Sink& emit);

  std::size_t watch_count() const { return folders_.size(); }
  // Folders found that the user's watch budget left unwatched.
  std::size_t unwatched_count() const { return unwatched_; }

 private:
  // How the entries found below a folder are reported, when they are.
  struct EntryReport {
    EventKind kind;
    EventDetail detail;
  };

  // Adds watches to `folder` and the folders below it. With `emit`, add
  // failures are reported instead of being skipped silently, and, with
  // `entries`, every entry found below `folder` is reported as it says.
  void watch_folder_tree(const std::filesystem::path& folder, const Sink* emit, std::optional<EntryReport> entries);
  // Reports (with `emit`) every entry of `folder` and watches the folders among
  // them, recursively; `folder` itself must already be watched.
  void watch_entries_of(const std::filesystem::path& folder, const Sink* emit, EntryReport entries);
  // Drops the watches of `folder` and of everything below it.
  void forget_folder_tree(const std::filesystem::path& folder);
  int add_watch(const std::filesystem::path& path, std::uint32_t mask);

  int inotify_fd_;
  AddWatch add_watch_;
  std::size_t unwatched_ = 0;
  const std::atomic<bool>* stop_ = nullptr;
  std::filesystem::path root_;
  bool root_is_file_ = false;
  std::unordered_map<int, std::filesystem::path> folders_;  // watch descriptor -> folder
};

}  // namespace tessary::monitor
