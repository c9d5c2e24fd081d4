#pragma once

#include <string>

#include "tessary/monitor/watch_failure.h"

namespace tessary::monitor {

// The monitor could not set up the watching of its folder. The workspace wraps
// it in its own error.
struct WatcherError {
  WatchFailure failure;
};

// "Change watcher error: " followed by the watcher's text.
std::string to_string(const WatcherError& error);

}  // namespace tessary::monitor
