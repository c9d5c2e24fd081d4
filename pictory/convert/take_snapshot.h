#pragma once
// One snapshot attempt: open, snapshot (not for audio), close. Runs on the
// request loop's thread and writes its log lines to `log`, which is standard
// error or stands for it: a failure's line begins with the error priority
// when standard error is the journal.

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "bridge/bridge.h"
#include "transformation.h"

namespace pictory {

struct SnapshotAttempt {
  std::optional<pictory::bridge::MediaData> media;    // none: the media could not be opened
  std::optional<pictory::bridge::Snapshot> snapshot;  // none: audio, or the snapshot failed
  std::uint64_t byte_count = 0;                       // bytes of the snapshot's pixels
};

// Every media that opens is closed again before this returns.
SnapshotAttempt take_snapshot(pictory::bridge::ThumbnailRenderer& renderer, const std::string& input,
                              const std::vector<pictory::bridge::EffectData>& effects, const SnapshotValues& values,
                              std::ostream& log);

}  // namespace pictory
