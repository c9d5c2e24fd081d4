/*
 * Turns a WatchFailure into one line of text. The Text visitor gives a fixed sentence for each
 * alternative that carries no data and the stored message for Io, and to_string then appends the
 * paths the failure concerns.
 */
#include "tessary/monitor/watch_failure.h"

#include <system_error>

#include "diag/debug_text.h"

namespace tessary::monitor {
namespace {

struct Text {
  std::string operator()(const WatchFailure::PathNotFound&) const {
    return "Input watch path is neither a file nor a directory.";
  }
  std::string operator()(const WatchFailure::NoPath&) const { return "No path was found."; }
  std::string operator()(const WatchFailure::WakeupSemaphore&) const { return "Failed to create wakeup semaphore."; }
  std::string operator()(const WatchFailure::Io& e) const { return e.text; }
};

}  // namespace

WatchFailure WatchFailure::from_errno(int error_number, std::vector<std::filesystem::path> paths) {
  // The message is looked up once, here; only the text is kept, not the number.
  return {Io{std::system_category().message(error_number)}, std::move(paths)};
}

std::string to_string(const WatchFailure& failure) {
  std::string text = std::visit(Text{}, failure.value);
  // With no paths nothing is appended, not even empty brackets; with /a and /b the result ends in
  // about ["/a", "/b"].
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
