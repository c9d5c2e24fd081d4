#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>

#include "tessary/monitor/event.h"

namespace tessary::monitor {

// A recursive change watcher over inotify, running on a thread of its own.
//
// `watch` sets up every watch before it returns, so any change made after it
// returns is reported. The callback is then called on the watcher's thread,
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
class FileWatcher {
 public:
  using Callback = std::function<void(WatchResult)>;

  static std::expected<FileWatcher, WatchFailure> watch(const std::filesystem::path& root, Callback callback);

  FileWatcher(FileWatcher&&) noexcept;
  FileWatcher& operator=(FileWatcher&&) noexcept;
  ~FileWatcher();

 private:
  struct State;
  explicit FileWatcher(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace tessary::monitor
