#pragma once
// The renderings a workspace has asked the generator for and not yet heard
// back about, one per snapshot, each with the ticket its request carries.
//
// A snapshot asked for again while its request still waits for the child
// needs no second request: the waiting one renders the file as it is when the
// child takes it, and its outcome is stored with what was asked last. Only a
// request the child has already begun gets one follow-up, however often it is
// asked meanwhile (the latest asked wins). A snapshot whose record is removed
// has its waiting request withdrawn, so the child never sees it.
//
// Owned by the workspace; main thread.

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

// What ended: the snapshot as last asked before the child took it (its
// outcome is stored with this asset and transformation), and the follow-up
// to send now, if one was asked for meanwhile.
struct RenderEnded {
  GenerateSnapshot rendered;
  std::optional<RenderStart> next;
};

class RunningRenders {
 public:
  // Records `message`; returns the request to send when one must be sent:
  // nothing is under way for the snapshot, or the waiting request renders
  // another file or transformation than the one now asked (it is withdrawn
  // and replaced). Otherwise `message` is kept and nothing is returned.
  std::optional<RenderStart> request(GenerateSnapshot message);

  // The request of this snapshot has been answered (not withdrawn). None
  // when nothing is recorded for it.
  std::optional<RenderEnded> finish(const db::models::Asset& asset,
                                    const std::optional<db::models::Transformation>& transformation);

  // The snapshot's record is gone: a request still waiting is withdrawn and
  // forgotten; one the child has begun stays until it ends, without
  // follow-up.
  void forget(const db::SnapshotPair& snapshot);

  // Whether a request of this snapshot is under way.
  bool running(const db::models::Asset& asset, const std::optional<db::models::Transformation>& transformation) const {
    return running_.contains(key_of(asset, transformation));
  }

 private:
  // The asset's key and the transformation's (nil for the default snapshot).
  static db::SnapshotPair key_of(const db::models::Asset& asset,
                                 const std::optional<db::models::Transformation>& transformation);

  struct Running {
    std::shared_ptr<generator::RenderTicket> ticket;
    // The latest asked before the child took the request.
    GenerateSnapshot current;
    // The latest asked after it took it.
    std::optional<GenerateSnapshot> follow_up;
  };
  static RenderStart send(Running& running);

  std::unordered_map<db::SnapshotPair, Running, db::SnapshotPairHash> running_;
};

}  // namespace tessary::workspace
