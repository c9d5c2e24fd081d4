#include "tessary/workspace/workspace.h"

#include "actor/default_mailbox.h"
#include "diag/memory.h"

#include <system_error>
#include <utility>

#include "tessary/generator/actor.h"
#include "tessary/log/log.h"
#include "db_reply.h"
#include "library.h"
#include "snapshots.h"
#include "thumbnail_sweep.h"
#include "thumbnail_files.h"
#include "log_target.h"

namespace tessary::workspace {
namespace {

// Two threads: a removal's deletions run side by side, and one slow disk
// operation does not hold up another workspace's.
constexpr std::size_t BLOCKING_THREADS = 2;

// Renders a workspace has with the generator at once: one the child renders
// and one ready behind it, so that the child never waits for the workspace
// while every other render waits as a key (see RunningRenders).
constexpr std::size_t RENDERS_HANDED_OVER = 2;

std::optional<db::models::Uuid> transformation_key(const GenerateSnapshot& message) {
  if (!message.transformation) return std::nullopt;
  return message.transformation->key;
}

}  // namespace

BlockingPool make_blocking_pool() { return std::make_shared<asio::thread_pool>(BLOCKING_THREADS); }

Workspace::Workspace(std::filesystem::path root, db::DatabaseAddress db, registry::SubscriptionRegistry subscribers,
                     actor::Address<monitor::MonitorActor> monitor, BlockingPool blocking)
    : root_(std::move(root)),
      db_(std::move(db)),
      subscribers_(std::move(subscribers)),
      monitor_(std::move(monitor)),
      blocking_(std::move(blocking)) {}

std::filesystem::path Workspace::thumbnails() const { return thumbnails_folder(root_); }

void Workspace::started(Context& context) {
  // Keys only: the records of each are read when its turn comes.
  auto resume = [this, &context](const db::SnapshotPair& snapshot) {
    renders_.resume(snapshot);
    take_turns(context);
  };
  context.spawn(resume_unfinished_snapshots(db_, std::move(resume)));
  // Beside the renderings asked for again: its listing is taken as the
  // library opens, long before any of them can name a file.
  context.spawn(sweep_thumbnails(db_, *blocking_, thumbnails()));
}

void Workspace::stopped(Context&) {
  {
    const auto database = std::move(db_);
    const auto monitor = std::move(monitor_);
  }
  // A service that has served many show directories would otherwise stay as
  // large as at its busiest: a closed library's block cache, memtables and
  // listings, and the renders that were queued for it, go back now.
  diag::give_back_free_memory();
}

void Workspace::handle(Subscription message, Context&) {
  if (auto* subscribe = std::get_if<Subscribe>(&message.action)) {
    subscribers_.subscribe(subscribe->recipient);
  } else {
    subscribers_.unsubscribe(std::get<Unsubscribe>(message.action).recipient);
  }
}

actor::Atomic<ListItems::Result> Workspace::handle(ListItems message, Context&) {
  return {list_items(db_, message.byte_limit)};
}

actor::Atomic<WorkspaceRequest::Result> Workspace::handle(WorkspaceRequest message, Context& context) {
  return {answer_request(std::move(message), context)};
}

asio::awaitable<WorkspaceRequest::Result> Workspace::answer_request(WorkspaceRequest request, Context& context) {
  RequestContext job{thumbnails(), db_, context.address().recipient<GenerateSnapshot>(), blocking_.get(),
                     [this](const db::SnapshotPairSet& removed) { snapshots_removed(removed); }};
  auto items = co_await carry_out_request(std::move(job), std::move(request));
  if (!items) co_return std::unexpected(std::move(items.error()));
  for (const auto& item : *items) subscribers_.broadcast(item);
  co_return WorkspaceRequest::Result{};
}

actor::Atomic<void> Workspace::handle(monitor::AssetChanged message, Context& context) {
  return {reschedule_changed_asset(db_, context.address().recipient<GenerateSnapshot>(), std::move(message.path))};
}

void Workspace::handle(const GenerateSnapshot& message, Context& context) {
  // The rendering asked for now stores its own outcome.
  awaiting_writes_.forget(RunningRenders::key_of(message));
  renders_.request(message);
  take_turns(context);
}

void Workspace::take_turns(Context& context) {
  while (handed_over_ < RENDERS_HANDED_OVER) {
    auto turn = renders_.next_turn();
    if (!turn) return;
    ++handed_over_;
    context.spawn(render_turn(context.address(), *turn, context));
  }
}

// The strong address keeps the workspace (and with it the context) alive
// until the outcome has been handed over. A withdrawn request has no outcome:
// the snapshot has been asked for anew, or its record is gone.
asio::awaitable<void> Workspace::render_turn(actor::Address<Workspace> self, RenderTurn turn, Context& context) {
  db::DatabaseAddress db = db_;
  db::ReadSnapshotSources read{turn.snapshot};
  auto reply = co_await db.send(read);
  auto sources = from_reply(std::move(reply));
  std::optional<RenderStart> start;
  if (!sources) {
    log::error(LOG_TARGET, "Database error: {}", to_string(sources.error()));
    renders_.drop(turn);
  } else if (auto& found = *sources; !found) {
    // Removed while it waited; the removal has said so already.
    renders_.drop(turn);
  } else {
    start = renders_.hand_over(turn, GenerateSnapshot{std::move(found->asset), std::move(found->transformation)});
  }
  if (start) {
    auto generator = context.system().service<generator::GeneratorActor>();
    auto output = snapshot_file_path(thumbnails(), start->message.asset.key, transformation_key(start->message));
    auto result = co_await request_thumbnail(std::move(generator), start->message.asset, start->message.transformation,
                                             std::move(output), start->ticket);
    if (!start->ticket->withdrawn) {
      context.notify(SnapshotGenerated{std::move(start->message.asset), std::move(start->message.transformation),
                                       std::move(result)});
    }
  }
  --handed_over_;
  take_turns(context);
  (void)self;
}

void Workspace::snapshots_removed(const db::SnapshotPairSet& snapshots) {
  for (const auto& snapshot : snapshots) {
    renders_.forget(snapshot);
    awaiting_writes_.forget(snapshot);
  }
}

actor::Atomic<void> Workspace::handle(SnapshotGenerated message, Context& context) {
  // The next rendering of this snapshot, if one was asked for meanwhile, may
  // start at once: its outcome is stored after this one, handlers being atomic.
  auto ended = renders_.finish(
      {message.asset.key, message.transformation ? message.transformation->key : db::models::Uuid::nil()});
  if (ended) {
    // Stored with what was asked last before the child took the request.
    message.asset = std::move(ended->rendered.asset);
    message.transformation = std::move(ended->rendered.transformation);
    take_turns(context);
  }
  return {store_generated_snapshot(std::move(message), context)};
}

asio::awaitable<void> Workspace::store_generated_snapshot(SnapshotGenerated generated, Context& context) {
  // Named first: temporaries in the arguments of a co_await expression are
  // destroyed twice by g++ 12.
  db::DatabaseAddress db = db_;
  auto self = context.address().recipient<GenerateSnapshot>();
  auto folder = thumbnails();
  GenerateSnapshot again{generated.asset, generated.transformation};
  auto stored = co_await store_snapshot_result(std::move(db), std::move(self), std::move(folder), *blocking_,
                                               std::move(generated));
  for (const auto& item : stored.items) subscribers_.broadcast(item);
  if (!stored.refused) co_return;
  // A newer rendering already under way stores its own outcome.
  if (renders_.running(RunningRenders::key_of(again))) co_return;
  awaiting_writes_.add(std::move(again));
  if (watching_writes_) co_return;
  watching_writes_ = true;
  context.spawn(request_again_when_writable(context));
}

asio::awaitable<void> Workspace::request_again_when_writable(Context& context) {
  // Spawned work keeps the workspace running: what waits here was
  // acknowledged, and is finished rather than left pending until a restart.
  db::DatabaseAddress db = db_;
  const std::chrono::milliseconds interval = WRITE_RETRY_INTERVAL;
  co_await wait_until_writable(std::move(db), interval);
  watching_writes_ = false;
  auto self = context.address().recipient<GenerateSnapshot>();
  for (auto& message : awaiting_writes_.take_all()) self.post(std::move(message));
}

std::expected<Workspace, WorkspaceError> new_workspace(actor::Context<Workspace>& context, BlockingPool blocking,
                                                       std::filesystem::path root) {
  const auto media = root / "Media";
  std::error_code media_error;
  std::filesystem::create_directories(media, media_error);
  if (media_error) return std::unexpected(WorkspaceError{WorkspaceError::MediaFolder{media_error}});

  auto db = db::start_database_actor(context.system(), database_folder(root));
  if (!db) return std::unexpected(WorkspaceError{WorkspaceError::Database{std::move(db.error())}});

  registry::SubscriptionRegistry subscribers;

  auto workspace = context.address().recipient<monitor::AssetChanged>().downgrade();
  auto monitor = monitor::start_monitor(context.system(), media / "Assets", std::move(workspace));
  // On failure the database's address goes with this frame, which ends its
  // thread and closes the database before the error is returned.
  if (!monitor) return std::unexpected(WorkspaceError{WorkspaceError::Watcher{std::move(monitor.error())}});

  return Workspace(std::move(root), std::move(*db), std::move(subscribers), std::move(*monitor), std::move(blocking));
}

std::expected<actor::Address<Workspace>, WorkspaceError> start_workspace(actor::System& system, BlockingPool blocking,
                                                                         std::filesystem::path root) {
  actor::Starter<Workspace> starter(system, actor::DEFAULT_MAILBOX);
  auto workspace = new_workspace(starter.context(), std::move(blocking), std::move(root));
  if (!workspace) return std::unexpected(std::move(workspace.error()));
  return starter.start(std::move(*workspace));
}

}  // namespace tessary::workspace
