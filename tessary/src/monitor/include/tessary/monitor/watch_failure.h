#pragma once
// The change watcher's own error: why it could not watch (or stopped
// watching) a path, and the paths that concerns. Pure; any thread.

#include <filesystem>
#include <string>
#include <variant>
#include <vector>

namespace tessary::monitor {

struct WatchFailure {
  // The path is neither a folder nor a regular file.
  struct PathNotFound {
    bool operator==(const PathNotFound&) const = default;
  };
  // It exists but cannot be opened for watching.
  struct NoPath {
    bool operator==(const NoPath&) const = default;
  };
  // The wake-up object of the watcher's thread was refused.
  struct WakeupSemaphore {
    bool operator==(const WakeupSemaphore&) const = default;
  };
  // Any other operating-system failure: its text.
  struct Io {
    std::string text;
    bool operator==(const Io&) const = default;
  };

  std::variant<PathNotFound, NoPath, WakeupSemaphore, Io> value;
  // The paths the failure concerns, if any.
  std::vector<std::filesystem::path> paths;

  // An Io failure carrying the operating system's text for `error_number`.
  static WatchFailure from_errno(int error_number, std::vector<std::filesystem::path> paths);

  bool operator==(const WatchFailure&) const = default;
};

// "Input watch path is neither a file nor a directory.", "No path was found.",
// "Failed to create wakeup semaphore." or the Io text; followed, when the
// failure concerns paths, by " about " and the paths in debug form:
// ["/a/b", "/c"], each quoted by diag::debug_path.
std::string to_string(const WatchFailure& failure);

}  // namespace tessary::monitor
