#pragma once
// The user's budget of inotify watches, shared by all of the user's
// processes: what an operator raises when show folders hold more folders
// than it allows. Any thread.

#include <cstddef>
#include <optional>
#include <string_view>

namespace tessary::monitor {

inline constexpr std::string_view INOTIFY_WATCH_LIMIT_FILE = "/proc/sys/user/max_inotify_watches";

// The limit as that file gives it; nothing when it cannot be read.
std::optional<std::size_t> inotify_watch_limit();

}  // namespace tessary::monitor
