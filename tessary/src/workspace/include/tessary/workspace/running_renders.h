#pragma once
// The renderings a workspace has asked the generator for and not yet heard
// back about, one per snapshot. A snapshot asked for again while its
// rendering runs is rendered once more when that one ends, however often it
// was asked meanwhile: a file touched a thousand times while the child was
// busy costs two renderings, not a thousand queued behind each other.

#include <map>
#include <optional>
#include <utility>

#include "tessary/db/models/model.h"
#include "tessary/workspace/messages.h"

namespace tessary::workspace {

class RunningRenders {
 public:
  // Records `message` as running and returns it when nothing renders its
  // snapshot yet; otherwise keeps it (the latest asked wins) as the one to
  // render next, and returns nothing.
  std::optional<GenerateSnapshot> start(GenerateSnapshot message);

  // The rendering of this snapshot has ended: returns what was asked for it
  // meanwhile, now recorded as running, if anything was.
  std::optional<GenerateSnapshot> finish(const db::models::Asset& asset,
                                         const std::optional<db::models::Transformation>& transformation);

 private:
  // The asset's key and the transformation's (nil for the default snapshot).
  using SnapshotKey = std::pair<db::models::Uuid, db::models::Uuid>;
  static SnapshotKey key_of(const db::models::Asset& asset,
                            const std::optional<db::models::Transformation>& transformation);

  std::map<SnapshotKey, std::optional<GenerateSnapshot>> running_;
};

}  // namespace tessary::workspace
