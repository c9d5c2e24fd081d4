#include "tessary/workspace/running_renders.h"

namespace tessary::workspace {
namespace {

// Whether a request made for `sent` renders exactly what `asked` asks for:
// the same file under the same transformation.
bool renders_the_same(const GenerateSnapshot& sent, const GenerateSnapshot& asked) {
  return sent.asset.url == asked.asset.url && sent.transformation == asked.transformation;
}

}  // namespace

db::SnapshotPair RunningRenders::key_of(const db::models::Asset& asset,
                                        const std::optional<db::models::Transformation>& transformation) {
  return {asset.key, transformation ? transformation->key : db::models::Uuid::nil()};
}

RenderStart RunningRenders::send(Running& running) {
  running.ticket = std::make_shared<generator::RenderTicket>();
  return RenderStart{running.current, running.ticket};
}

std::optional<RenderStart> RunningRenders::request(GenerateSnapshot message) {
  const auto key = key_of(message.asset, message.transformation);
  auto entry = running_.find(key);
  if (entry == running_.end()) {
    auto& running = running_.emplace(key, Running{nullptr, std::move(message), std::nullopt}).first->second;
    return send(running);
  }
  Running& running = entry->second;
  if (running.ticket->started) {
    running.follow_up = std::move(message);
    return std::nullopt;
  }
  const bool same = renders_the_same(running.current, message);
  running.current = std::move(message);
  if (same) return std::nullopt;
  running.ticket->withdrawn = true;
  return send(running);
}

std::optional<RenderEnded> RunningRenders::finish(const db::models::Asset& asset,
                                                  const std::optional<db::models::Transformation>& transformation) {
  const auto entry = running_.find(key_of(asset, transformation));
  if (entry == running_.end()) return std::nullopt;
  Running& running = entry->second;
  RenderEnded ended{std::move(running.current), std::nullopt};
  if (running.follow_up) {
    running.current = std::move(*running.follow_up);
    running.follow_up.reset();
    ended.next = send(running);
  } else {
    running_.erase(entry);
  }
  return ended;
}

void RunningRenders::forget(const db::SnapshotPair& snapshot) {
  const auto entry = running_.find(snapshot);
  if (entry == running_.end()) return;
  Running& running = entry->second;
  if (running.ticket->started) {
    running.follow_up.reset();
    return;
  }
  running.ticket->withdrawn = true;
  running_.erase(entry);
}

}  // namespace tessary::workspace
