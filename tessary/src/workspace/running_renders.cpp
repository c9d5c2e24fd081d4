/*
 * Keeps one entry per snapshot, keyed by asset and transformation, from the moment it is owed
 * until its rendering ends, with a queue of numbered turns in request order. A turn goes through
 * next_turn, then hand_over, which issues a shared ticket, then finish; forget and drop end an
 * entry early. Queue places are never removed in place: a place whose number no longer matches its
 * entry is skipped later.
 */
#include "tessary/workspace/running_renders.h"

namespace tessary::workspace {
namespace {

// Whether a request made for `sent` renders exactly what `asked` asks for:
// the same file under the same transformation.
bool renders_the_same(const GenerateSnapshot& sent, const GenerateSnapshot& asked) {
  return sent.asset.url == asked.asset.url && sent.transformation == asked.transformation;
}

}  // namespace

db::SnapshotPair RunningRenders::key_of(const GenerateSnapshot& message) {
  // A nil key stands for no transformation, so an asset's default snapshot has a single entry.
  return {message.asset.key, message.transformation ? message.transformation->key : db::models::Uuid::nil()};
}

void RunningRenders::enqueue(const db::SnapshotPair& snapshot, Running& running) {
  // Turn numbers only grow, so queuing an entry again makes any older place of it stale.
  running.turn = ++last_turn_;
  running.queued = true;
  queue_.push_back(RenderTurn{snapshot, running.turn});
  ++waiting_;
}

void RunningRenders::request(const GenerateSnapshot& message) {
  const auto key = key_of(message);
  auto [entry, added] = running_.try_emplace(key);
  Running& running = entry->second;
  if (added) return enqueue(key, running);
  // Waiting, or its records being read: the read takes what is stored then.
  if (!running.sent) return;
  // Once the child has begun, the rendering can't change: at most one follow-up is kept, however
  // many requests arrive.
  if (running.sent->ticket->started) {
    running.follow_up = true;
    return;
  }
  // Same file, not yet begun: the latest request replaces the stored one, so finish reports it.
  if (renders_the_same(running.sent->current, message)) {
    running.sent->current = message;
    return;
  }
  // Another file before the child began: the ticket is marked withdrawn and the snapshot waits
  // again at the end of the queue.
  running.sent->ticket->withdrawn = true;
  running.sent.reset();
  enqueue(key, running);
}

void RunningRenders::resume(const db::SnapshotPair& snapshot) {
  auto [entry, added] = running_.try_emplace(snapshot);
  if (added) enqueue(snapshot, entry->second);
}

std::optional<RenderTurn> RunningRenders::next_turn() {
  while (!queue_.empty()) {
    const RenderTurn turn = queue_.front();
    queue_.pop_front();
    const auto entry = running_.find(turn.snapshot);
    // A place left behind by a snapshot forgotten, or queued again, since.
    if (entry == running_.end() || entry->second.turn != turn.turn || !entry->second.queued) continue;
    entry->second.queued = false;
    --waiting_;
    return turn;
  }
  return std::nullopt;
}

std::optional<RenderStart> RunningRenders::hand_over(const RenderTurn& turn, GenerateSnapshot message) {
  const auto entry = running_.find(turn.snapshot);
  if (entry == running_.end()) return std::nullopt;
  Running& running = entry->second;
  // Refused when forget, a newer turn or an earlier hand-over came in between.
  if (running.turn != turn.turn || running.queued || running.sent) return std::nullopt;
  auto ticket = std::make_shared<generator::RenderTicket>();
  running.sent = std::make_unique<Sent>(Sent{ticket, message});
  return RenderStart{std::move(message), std::move(ticket)};
}

void RunningRenders::drop(const RenderTurn& turn) {
  const auto entry = running_.find(turn.snapshot);
  if (entry == running_.end()) return;
  const Running& running = entry->second;
  if (running.turn != turn.turn || running.queued || running.sent) return;
  running_.erase(entry);
}

std::optional<RenderEnded> RunningRenders::finish(const db::SnapshotPair& snapshot) {
  const auto entry = running_.find(snapshot);
  if (entry == running_.end() || !entry->second.sent) return std::nullopt;
  Running& running = entry->second;
  RenderEnded ended{std::move(running.sent->current)};
  running.sent.reset();
  if (running.follow_up) {
    running.follow_up = false;
    // The follow-up goes to the end of the queue, behind snapshots asked for meanwhile.
    enqueue(snapshot, running);
  } else {
    running_.erase(entry);
  }
  return ended;
}

void RunningRenders::forget(const db::SnapshotPair& snapshot) {
  const auto entry = running_.find(snapshot);
  if (entry == running_.end()) return;
  Running& running = entry->second;
  // A begun rendering keeps its entry so that finish still ends it, but drops any follow-up.
  if (running.sent && running.sent->ticket->started) {
    running.follow_up = false;
    return;
  }
  if (running.sent) running.sent->ticket->withdrawn = true;
  // Its stale place stays in the queue and is skipped without counting, so the waiting count drops
  // here.
  if (running.queued) --waiting_;
  running_.erase(entry);
}

}  // namespace tessary::workspace
