/*
 * Keeps one GenerateSnapshot per snapshot key, replacing older ones, until take_all drains them or
 * forget drops one.
 */
#include "tessary/workspace/awaiting_writes.h"

namespace tessary::workspace {

void AwaitingWrites::add(GenerateSnapshot message) {
  // Without a transformation the nil uuid stands in, so all such snapshots of one asset share a
  // key.
  const db::SnapshotPair pair{message.asset.key,
                              message.transformation ? message.transformation->key : db::models::Uuid::nil()};
  waiting_.insert_or_assign(pair, std::move(message));
}

void AwaitingWrites::forget(const db::SnapshotPair& snapshot) { waiting_.erase(snapshot); }

std::vector<GenerateSnapshot> AwaitingWrites::take_all() {
  std::vector<GenerateSnapshot> all;
  all.reserve(waiting_.size());
  for (auto& [pair, message] : waiting_) all.push_back(std::move(message));
  // Clearing after the moves drops the emptied moved-from messages, so later adds start fresh.
  waiting_.clear();
  return all;
}

}  // namespace tessary::workspace
