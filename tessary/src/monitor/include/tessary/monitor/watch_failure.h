#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace tessary::monitor {

// Why the change watcher could not watch (or stopped watching) a path.
enum class WatchFailureKind {
  PathNotFound,     // the path is neither a folder nor a regular file
  NoPath,           // it exists but cannot be opened for watching
  WakeupSemaphore,  // the wake-up object of the watcher's thread was refused
  Io,               // any other operating-system failure; `io_text` says which
};

// The watcher's own error. `paths` lists the paths it concerns, if any.
struct WatchFailure {
  WatchFailureKind kind = WatchFailureKind::Io;
  std::string io_text;
  std::vector<std::filesystem::path> paths;

  // An Io failure carrying the operating system's text for `error_number`.
  static WatchFailure from_errno(int error_number, std::vector<std::filesystem::path> paths);

  friend bool operator==(const WatchFailure&, const WatchFailure&) = default;
};

// The failure's text, followed, when it concerns paths, by " about " and the
// paths in debug form: ["/a/b", "/c"], each quoted by diag::debug_path.
std::string to_string(const WatchFailure& failure);

}  // namespace tessary::monitor
