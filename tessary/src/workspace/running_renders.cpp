#include "tessary/workspace/running_renders.h"

namespace tessary::workspace {

RunningRenders::SnapshotKey RunningRenders::key_of(const db::models::Asset& asset,
                                                   const std::optional<db::models::Transformation>& transformation) {
  return {asset.key, transformation ? transformation->key : db::models::Uuid::nil()};
}

std::optional<GenerateSnapshot> RunningRenders::start(GenerateSnapshot message) {
  auto [entry, inserted] = running_.try_emplace(key_of(message.asset, message.transformation));
  if (inserted) return message;
  entry->second = std::move(message);
  return std::nullopt;
}

std::optional<GenerateSnapshot> RunningRenders::finish(
    const db::models::Asset& asset, const std::optional<db::models::Transformation>& transformation) {
  const auto entry = running_.find(key_of(asset, transformation));
  if (entry == running_.end()) return std::nullopt;
  std::optional<GenerateSnapshot> next = std::move(entry->second);
  if (next) {
    entry->second.reset();
  } else {
    running_.erase(entry);
  }
  return next;
}

}  // namespace tessary::workspace
