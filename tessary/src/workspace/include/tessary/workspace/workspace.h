#pragma once
// The workspace of one show directory: an actor on the main thread that owns
// the directory's database actor, the monitor of its "Media/Assets" folder and
// the registry of connections that want its notifications.
//
// It runs while a strong address to it exists (connections hold one from
// Start on; its own generations hold one while they run) or while work of its
// own is pending. When it stops its database is closed and its monitor ends.

#include "actor/actor.h"

#include <asio/thread_pool.hpp>

#include <expected>
#include <filesystem>
#include <memory>

#include "tessary/db/actor.h"
#include "tessary/monitor/actor.h"
#include "tessary/registry/subscription.h"
#include "tessary/workspace/awaiting_writes.h"
#include "tessary/workspace/error.h"
#include "tessary/workspace/messages.h"
#include "tessary/workspace/running_renders.h"

namespace tessary::workspace {

// The pool that carries blocking file-system work (the "Thumbnails" folder,
// snapshot file deletions). Shared by all workspaces; it outlives each of them.
using BlockingPool = std::shared_ptr<asio::thread_pool>;
BlockingPool make_blocking_pool();

class Workspace : public actor::Actor<Workspace> {
 public:
  using Context = actor::Context<Workspace>;

  Workspace(std::filesystem::path root, db::DatabaseAddress db, registry::SubscriptionRegistry subscribers,
            actor::Address<monitor::MonitorActor> monitor, BlockingPool blocking);
  Workspace(Workspace&&) noexcept = default;
  Workspace& operator=(Workspace&&) noexcept = default;

  // Requests again the snapshots left unfinished when the workspace last ran.
  void started(Context& context);
  // Closes the database and ends the monitor at once (the database's thread
  // is joined here, on the main thread), then hands the freed memory back to
  // the system.
  void stopped(Context& context);

  // Synchronous: the registry keeps only the weak form of the recipient.
  void handle(Subscription message, Context& context);
  // Atomic: no other message is taken and no generation advances meanwhile.
  actor::Atomic<ListItems::Result> handle(ListItems message, Context& context);
  // Atomic; the items it produces are broadcast before the reply.
  actor::Atomic<WorkspaceRequest::Result> handle(WorkspaceRequest message, Context& context);
  // Atomic; renders again every snapshot of the asset whose file changed.
  actor::Atomic<void> handle(monitor::AssetChanged message, Context& context);
  // Queues the snapshot's rendering and returns at once; a snapshot that
  // waits already takes no second place, and one the child has begun is
  // rendered once more after it instead (see RunningRenders).
  void handle(const GenerateSnapshot& message, Context& context);
  // Atomic; stores the outcome, retries failed ones and broadcasts the items.
  // An outcome the database refused to store is requested again once it
  // takes writes again.
  actor::Atomic<void> handle(SnapshotGenerated message, Context& context);

  const std::filesystem::path& root() const { return root_; }

 private:
  std::filesystem::path thumbnails() const;
  asio::awaitable<WorkspaceRequest::Result> answer_request(WorkspaceRequest request, Context& context);
  asio::awaitable<void> store_generated_snapshot(SnapshotGenerated generated, Context& context);
  asio::awaitable<void> request_again_when_writable(Context& context);
  // Hands waiting renders to the generator while fewer than its share are
  // with it.
  void take_turns(Context& context);
  asio::awaitable<void> render_turn(actor::Address<Workspace> self, RenderTurn turn, Context& context);
  // The snapshots whose records a removal deleted.
  void snapshots_removed(const db::SnapshotPairSet& snapshots);

  std::filesystem::path root_;
  db::DatabaseAddress db_;
  registry::SubscriptionRegistry subscribers_;
  actor::Address<monitor::MonitorActor> monitor_;
  BlockingPool blocking_;
  RunningRenders renders_;
  // Renders whose records are being read or that are with the generator.
  std::size_t handed_over_ = 0;
  AwaitingWrites awaiting_writes_;
  // Whether request_again_when_writable runs.
  bool watching_writes_ = false;
};

// The library's database folder in the show directory `root`; the one place
// that spells it.
inline std::filesystem::path database_folder(const std::filesystem::path& root) { return root / "Media" / "Database"; }

// Builds the workspace of the canonical show directory `root` for the actor
// whose context is `context` (not yet started): creates "Media", opens the
// database in "Media/Database" and starts watching "Media/Assets". On failure
// everything opened so far is closed again before it returns.
std::expected<Workspace, WorkspaceError> new_workspace(actor::Context<Workspace>& context, BlockingPool blocking,
                                                       std::filesystem::path root);

// Builds and starts a workspace with a mailbox of actor::DEFAULT_MAILBOX on the
// main thread; on failure nothing is started.
std::expected<actor::Address<Workspace>, WorkspaceError> start_workspace(actor::System& system, BlockingPool blocking,
                                                                         std::filesystem::path root);

}  // namespace tessary::workspace
