#include "tessary/workspace/workspace.h"

#include "actor/default_mailbox.h"

#include <malloc.h>

#include <system_error>
#include <utility>

#include "tessary/generator/actor.h"
#include "tessary/workspace/library.h"
#include "tessary/workspace/snapshots.h"

namespace tessary::workspace {
namespace {

// Two threads: a removal's deletions run side by side, and one slow disk
// operation does not hold up another workspace's.
constexpr std::size_t BLOCKING_THREADS = 2;

// One generation: the strong address keeps the workspace (and with it the
// context) alive until the outcome has been handed over.
asio::awaitable<void> poll_generate_snapshot(actor::Address<Workspace> self, actor::Context<Workspace>& context,
                                             actor::Address<generator::GeneratorActor> generator,
                                             GenerateSnapshot message, std::filesystem::path output) {
  auto result =
      co_await request_thumbnail(std::move(generator), message.asset, message.transformation, std::move(output));
  context.notify(SnapshotGenerated{std::move(message.asset), std::move(message.transformation), std::move(result)});
  (void)self;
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

void Workspace::started(Context& context) {
  context.spawn(resume_unfinished_snapshots_job(db_, context.address().recipient<GenerateSnapshot>()));
}

void Workspace::stopped(Context&) {
  {
    const auto database = std::move(db_);
    const auto monitor = std::move(monitor_);
  }
  // glibc keeps what its arenas freed, so a service that has served many
  // show directories would otherwise stay as large as at its busiest: a
  // closed library's block cache, memtables and listings, and the renders
  // that were queued for it, go back now.
  ::malloc_trim(0);
}

void Workspace::handle(Subscription message, Context&) {
  if (auto* subscribe = std::get_if<Subscribe>(&message.action)) {
    subscribers_.subscribe(subscribe->recipient);
  } else {
    subscribers_.unsubscribe(std::get<Unsubscribe>(message.action).recipient);
  }
}

actor::Atomic<ListItems::Result> Workspace::handle(ListItems message, Context&) {
  return {list_items_job(db_, message.byte_limit)};
}

actor::Atomic<WorkspaceRequest::Result> Workspace::handle(WorkspaceRequest message, Context& context) {
  return {request_work(std::move(message), context)};
}

asio::awaitable<WorkspaceRequest::Result> Workspace::request_work(WorkspaceRequest request, Context& context) {
  RequestContext job{thumbnails(), db_, context.address().recipient<GenerateSnapshot>(), blocking_.get()};
  auto items = co_await handle_request_job(std::move(job), std::move(request));
  if (!items) co_return std::unexpected(std::move(items.error()));
  for (const auto& item : *items) subscribers_.broadcast(item);
  co_return WorkspaceRequest::Result{};
}

actor::Atomic<void> Workspace::handle(monitor::AssetChanged message, Context& context) {
  return {handle_asset_changed_job(db_, context.address().recipient<GenerateSnapshot>(), std::move(message.path))};
}

void Workspace::handle(GenerateSnapshot message, Context& context) {
  auto now = renders_.start(std::move(message));
  if (now) start_render(std::move(*now), context);
}

void Workspace::start_render(GenerateSnapshot message, Context& context) {
  auto generator = context.system().service<generator::GeneratorActor>();
  auto output = snapshot_file_path(thumbnails(), message.asset.key,
                                   message.transformation ? std::optional(message.transformation->key) : std::nullopt);
  context.spawn(
      poll_generate_snapshot(context.address(), context, std::move(generator), std::move(message), std::move(output)));
}

actor::Atomic<void> Workspace::handle(SnapshotGenerated message, Context& context) {
  // The next rendering of this snapshot, if one was asked for meanwhile, may
  // start at once: its outcome is stored after this one, handlers being atomic.
  auto next = renders_.finish(message.asset, message.transformation);
  if (next) start_render(std::move(*next), context);
  return {snapshot_generated_work(std::move(message), context)};
}

asio::awaitable<void> Workspace::snapshot_generated_work(SnapshotGenerated generated, Context& context) {
  // Named first: temporaries in the arguments of a co_await expression are
  // destroyed twice by g++ 12.
  db::DatabaseAddress db = db_;
  auto self = context.address().recipient<GenerateSnapshot>();
  auto folder = thumbnails();
  auto items =
      co_await store_snapshot_result_job(std::move(db), std::move(self), std::move(folder), std::move(generated));
  for (const auto& item : items) subscribers_.broadcast(item);
}

std::expected<Workspace, WorkspaceError> new_workspace(actor::Context<Workspace>& context, BlockingPool blocking,
                                                       std::filesystem::path root) {
  const auto media = root / "Media";
  std::error_code media_error;
  std::filesystem::create_directories(media, media_error);
  if (media_error) return std::unexpected(WorkspaceError{WorkspaceError::MediaFolder{media_error}});

  auto db = db::start_database_actor(context.system(), media / "Database");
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
