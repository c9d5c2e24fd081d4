#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <cstddef>
#include <memory>

#include "tessary/monitor/event.h"

namespace tessary::monitor {

// A recursive change watcher over inotify, running on a thread of its own.
//
// `watch` sets up the root's watch before it returns and those of the folders
// below it on the watcher's own thread, since a large tree takes long; `ready`
// is called there once they are all in place (with the number of folders
// watched, and of those the user's inotify watches did not stretch to), and
// any change made after that is reported. A tree larger than the user's watch
// budget is watched as far as it allows, its root too when it allows that. A folder made during
// the set-up is reported with its entries, like one made later. The callback
// is called on the watcher's thread,
// once per result, in the order of the reports; it must be quick (the kernel
// queue fills while it runs) and must not destroy the watcher. Reports:
// create → Create; closed after a write → Modify/Data; attributes → Modify/
// Metadata; renamed → Modify/NameFrom and Modify/NameTo; deleted → Remove.
// When the kernel queue overflows, every entry of the tree is reported as
// Any/Rescan, since any of them may have changed unseen.
//
// Owns the inotify descriptor and the thread. Destroying the watcher (from any
// thread but its own) wakes the thread, joins it and closes the descriptors;
// no callback runs after the destructor returns.
struct WatchCount {
  std::size_t watched = 0;
  std::size_t unwatched = 0;  // refused for want of the user's inotify watches
};

class FileWatcher {
 public:
  using Callback = std::function<void(WatchResult)>;
  using Ready = std::function<void(WatchCount folders)>;

  static std::expected<FileWatcher, WatchFailure> watch(const std::filesystem::path& root, Callback callback,
                                                        Ready ready = {});

  FileWatcher(FileWatcher&&) noexcept;
  FileWatcher& operator=(FileWatcher&&) noexcept;
  ~FileWatcher();

 private:
  struct State;
  explicit FileWatcher(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace tessary::monitor
