#pragma once
// The renderings a workspace owes: those waiting their turn, in the order
// asked, and those it has handed to the generator and not yet heard back
// about, one per snapshot.
//
// A waiting render is the snapshot's key and nothing more: a library of media
// dropped in at once queues faster than the child renders, and what a render
// needs (its asset, its transformation) is read when its turn comes, so that
// the queue costs the same whatever the records hold. A snapshot asked for
// again while it waits, or while its records are read, takes no second place.
// One handed over renders the file as it is when the child takes it, and its
// outcome is stored with what was asked last; asked for another file or
// transformation before the child took it, it is withdrawn and waits again.
// Only a request the child has already begun gets one follow-up, however
// often it is asked meanwhile, which waits at the end of the queue. A
// snapshot whose record is removed is forgotten, and a request of it not yet
// begun is withdrawn, so the child never sees it.
//
// Owned by the workspace; main thread.

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>

#include "tessary/db/keys.h"
#include "tessary/db/models/model.h"
#include "tessary/generator/render_ticket.h"
#include "tessary/workspace/messages.h"

namespace tessary::workspace {

// A request to send to the generator, with the ticket it must carry.
struct RenderStart {
  GenerateSnapshot message;
  std::shared_ptr<generator::RenderTicket> ticket;
};

// The turn of one waiting render: its records are to be read now.
struct RenderTurn {
  db::SnapshotPair snapshot;
  // Tells this turn from a later one of the same snapshot (see hand_over).
  std::uint64_t turn = 0;
};

// What ended: the snapshot as last asked before the child took it (its
// outcome is stored with this asset and transformation). A follow-up asked
// for meanwhile waits at the end of the queue.
struct RenderEnded {
  GenerateSnapshot rendered;
};

class RunningRenders {
 public:
  // Records that `message` is asked for: a snapshot with nothing under way
  // joins the end of the queue; one whose request waits for the child with
  // another file or transformation is withdrawn and joins it again.
  void request(const GenerateSnapshot& message);

  // Records that the stored snapshot is to be rendered again (a workspace
  // that opens resumes its unfinished ones): it joins the end of the queue
  // unless a rendering of it is owed already, which renders what is stored.
  void resume(const db::SnapshotPair& snapshot);

  // The next waiting render, taken out of the queue: its records are being
  // read. None when nothing waits.
  std::optional<RenderTurn> next_turn();

  // The records of `turn` have been read as `message`: the request to send,
  // or none when the snapshot was forgotten, or asked anew, meanwhile.
  std::optional<RenderStart> hand_over(const RenderTurn& turn, GenerateSnapshot message);

  // The records of `turn` are not stored any more: it is forgotten.
  void drop(const RenderTurn& turn);

  // The request of this snapshot has been answered (not withdrawn). None
  // when nothing is recorded for it.
  std::optional<RenderEnded> finish(const db::SnapshotPair& snapshot);

  // The snapshot's record is gone: it is forgotten, and a request not yet
  // begun is withdrawn; one the child has begun stays until it ends, without
  // follow-up.
  void forget(const db::SnapshotPair& snapshot);

  // Whether a rendering of this snapshot is owed, waiting or under way.
  bool running(const db::SnapshotPair& snapshot) const { return running_.contains(snapshot); }

  // How many renders wait their turn.
  std::size_t waiting() const { return waiting_; }

  // The asset's key and the transformation's (nil for the default snapshot).
  static db::SnapshotPair key_of(const GenerateSnapshot& message);

 private:
  // A snapshot handed to the generator.
  struct Sent {
    std::shared_ptr<generator::RenderTicket> ticket;
    // The latest asked before the child took the request.
    GenerateSnapshot current;
  };
  struct Running {
    std::uint64_t turn = 0;
    // None while it waits or its records are read.
    std::unique_ptr<Sent> sent;
    bool queued = false;
    // Asked again after the child took it.
    bool follow_up = false;
  };
  void enqueue(const db::SnapshotPair& snapshot, Running& running);

  std::unordered_map<db::SnapshotPair, Running, db::SnapshotPairHash> running_;
  // Entries whose turn no longer matches their snapshot's are skipped.
  std::deque<RenderTurn> queue_;
  std::size_t waiting_ = 0;
  std::uint64_t last_turn_ = 0;
};

}  // namespace tessary::workspace
