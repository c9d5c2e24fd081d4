#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <vector>

#include "tessary/monitor/watch_failure.h"

namespace tessary::monitor {

// Kinds of change, numbered in the watcher's order; the monitor filters on
// these numbers as a bit mask.
enum class EventKind : std::uint8_t { Any = 0, Access = 1, Create = 2, Modify = 3, Remove = 4, Other = 5 };

// The finer sort of a change. Consumers may ignore it; it tells apart the
// reports that share a kind (a write from an attribute change from a rename).
enum class EventDetail : std::uint8_t {
  None,
  Data,      // the file was closed after a write
  Metadata,  // permissions, owner, times, link count
  NameFrom,  // renamed: the old name
  NameTo,    // renamed: the new name
  Rescan,    // the kernel queue overflowed; the path may have changed
};

// One change below the watched folder. This watcher reports exactly one path
// per event; the list keeps room for watchers that pair both names of a rename.
struct FileEvent {
  EventKind kind = EventKind::Any;
  EventDetail detail = EventDetail::None;
  std::vector<std::filesystem::path> paths;

  friend bool operator==(const FileEvent&, const FileEvent&) = default;
};

// What the watcher hands to its callback: a change, or a failure met while
// watching (a folder that could not be watched, a read error).
using WatchResult = std::expected<FileEvent, WatchFailure>;

}  // namespace tessary::monitor
