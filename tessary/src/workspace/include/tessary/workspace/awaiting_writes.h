#pragma once
// The snapshots whose outcome the database refused to store (a full disk),
// to be requested again once it takes writes again: without that they would
// stay pending until the service restarts. One per snapshot, the latest
// wins. Owned by the workspace; main thread.

#include <unordered_map>
#include <vector>

#include "tessary/db/keys.h"
#include "tessary/workspace/messages.h"

namespace tessary::workspace {

class AwaitingWrites {
 public:
  // Keeps `message`, replacing what was kept for its snapshot.
  void add(GenerateSnapshot message);

  // The snapshot's record is gone: nothing to request for it any more.
  void forget(const db::SnapshotPair& snapshot);

  // Everything kept, in no particular order; nothing is kept afterwards.
  std::vector<GenerateSnapshot> take_all();

  bool empty() const { return waiting_.empty(); }

 private:
  std::unordered_map<db::SnapshotPair, GenerateSnapshot, db::SnapshotPairHash> waiting_;
};

}  // namespace tessary::workspace
