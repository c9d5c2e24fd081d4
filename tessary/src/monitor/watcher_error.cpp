/*
 * Prefixes the failure's own text to name the change watcher.
 */
#include "tessary/monitor/watcher_error.h"

namespace tessary::monitor {

std::string to_string(const WatcherError& error) { return "Change watcher error: " + to_string(error.failure); }

}  // namespace tessary::monitor
