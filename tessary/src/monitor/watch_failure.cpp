#include "tessary/monitor/watch_failure.h"

#include <system_error>

#include "diag/debug_text.h"

namespace tessary::monitor {

WatchFailure WatchFailure::from_errno(int error_number, std::vector<std::filesystem::path> paths) {
  return {WatchFailureKind::Io, std::system_category().message(error_number), std::move(paths)};
}

std::string to_string(const WatchFailure& failure) {
  std::string text;
  switch (failure.kind) {
    case WatchFailureKind::PathNotFound: text = "Input watch path is neither a file nor a directory."; break;
    case WatchFailureKind::NoPath: text = "No path was found."; break;
    case WatchFailureKind::WakeupSemaphore: text = "Failed to create wakeup semaphore."; break;
    case WatchFailureKind::Io: text = failure.io_text; break;
  }
  if (failure.paths.empty()) return text;
  text += " about [";
  for (std::size_t i = 0; i < failure.paths.size(); ++i) {
    if (i > 0) text += ", ";
    text += diag::debug_path(failure.paths[i]);
  }
  text += ']';
  return text;
}

}  // namespace tessary::monitor
