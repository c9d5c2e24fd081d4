/*
 * Carries out the workspace's list and request messages as coroutines. Each request kind sends one
 * message to the database actor, turns the reply through from_reply into a result or a
 * WorkspaceError, and does the file work around it on the blocking pool. carry_out_request picks
 * the branch from the request's variant, and the Items it returns are the ones to broadcast.
 * Adding a reference makes the thumbnails folder before anything is written. Removing references
 * reports the removed snapshots through the context's callback before their files are deleted.
 */
#include "library.h"

#include <asio/co_spawn.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <memory>
#include <string>
#include <system_error>

#include "tessary/log/log.h"
#include "tessary/paths/nul_byte.h"
#include "tessary/workspace/items.h"
#include "tessary/workspace/listing.h"
#include "blocking.h"
#include "db_reply.h"
#include "snapshots.h"
#include "thumbnail_files.h"
#include "log_target.h"

namespace tessary::workspace {
namespace {

using Items = std::vector<proto::tessary::Item>;
using JobResult = std::expected<Items, WorkspaceError>;

// A folder, or a link to one, that is there now.
asio::awaitable<JobResult> add_reference(RequestContext context, AddReference request) {
  // A path holding a NUL byte cannot pass through the operating system's C-string path calls, so
  // it is refused before any folder or record is touched.
  if (paths::holds_nul_byte(request.url)) {
    auto refused = WorkspaceError::PathAccess{std::move(request.url), paths::nul_byte_error()};
    co_return std::unexpected(WorkspaceError{std::move(refused)});
  }
  // Before the database is asked: a failure here must leave nothing stored.
  if (const std::error_code failed = co_await create_thumbnails_folder(*context.blocking, context.thumbnails)) {
    co_return std::unexpected(WorkspaceError{WorkspaceError::ThumbnailsFolder{failed}});
  }

  db::AddReference message{request.url.native(), request.uuid};
  auto reply = co_await context.db.send(std::move(message));
  auto added = from_reply(std::move(reply));
  if (!added) co_return std::unexpected(std::move(added.error()));

  // A new snapshot is rendered and reported later. A snapshot that already exists is reported at
  // once from its stored state.
  if (added->snapshot_created) {
    // The new reference is reported by the notification after this rendering.
    context.self.post(GenerateSnapshot{std::move(added->asset), std::nullopt});
    co_return Items{};
  }
  co_return Items{item_for_snapshot(request.uuid, added->snapshot, added->asset)};
}

asio::awaitable<JobResult> duplicate_reference(RequestContext context, DuplicateReference request) {
  db::DuplicateReference message{request.source, request.dest};
  auto reply = co_await context.db.send(message);
  auto duplicated = from_reply(std::move(reply));
  if (!duplicated) co_return std::unexpected(std::move(duplicated.error()));
  co_return Items{};
}

// Waits until every deletion has ended; they run side by side on the pool.
asio::awaitable<void> delete_snapshot_files(asio::thread_pool& blocking, std::vector<std::filesystem::path> paths) {
  if (paths.empty()) co_return;
  // The counter counts down the deletions, and the timer, set never to expire, is cancelled by the
  // last one, which wakes the waiting coroutine.
  struct Latch {
    explicit Latch(const asio::any_io_executor& executor, std::size_t count)
        : left(count), opened(executor, asio::steady_timer::time_point::max()) {}
    std::size_t left;
    asio::steady_timer opened;
  };
  const auto executor = co_await asio::this_coro::executor;
  auto latch = std::make_shared<Latch>(executor, paths.size());
  for (auto& path : paths) {
    // The exception is ignored, so a failed deletion counts down like a finished one. Each handler
    // holds the latch alive through its shared_ptr.
    asio::co_spawn(executor, delete_snapshot_file(blocking, std::move(path)), [latch](const std::exception_ptr&) {
      if (--latch->left == 0) latch->opened.cancel();
    });
  }
  // If every deletion has already ended, the cancel came before any wait, and a wait now would
  // last until the timer's maximum time.
  if (latch->left > 0) {
    // Cancelling the timer ends the wait with an error; redirecting it here keeps that expected
    // error from being thrown.
    std::error_code opened;
    co_await latch->opened.async_wait(asio::redirect_error(asio::use_awaitable, opened));
  }
}

asio::awaitable<JobResult> remove_references(RequestContext context, RemoveReferences request) {
  db::RemoveReferences message{std::move(request.uuids), request.purge_asset};
  auto reply = co_await context.db.send(std::move(message));
  auto removed = from_reply(std::move(reply));
  if (!removed) co_return std::unexpected(std::move(removed.error()));
  // The callback is optional and runs before any file is deleted.
  if (context.snapshots_removed) context.snapshots_removed(removed->removed_snapshots);

  std::vector<std::filesystem::path> files;
  files.reserve(removed->removed_snapshots.size());
  // One file per removed pair, at the same path the rendering wrote to.
  for (const auto& pair : removed->removed_snapshots) {
    files.push_back(snapshot_file_path(context.thumbnails, pair.asset_uuid, pair.transformation_uuid));
  }
  co_await delete_snapshot_files(*context.blocking, std::move(files));
  co_return Items{};
}

}  // namespace

asio::awaitable<ListItems::Result> list_items(db::DatabaseAddress db, std::size_t byte_limit) {
  // The byte limit goes into the fetch itself, and listing_from then gives either the items or
  // ListingTooBig.
  db::FetchAll message = fetch_all_within(byte_limit);
  auto reply = co_await db.send(std::move(message));
  auto fetched = from_reply(std::move(reply));
  if (!fetched) co_return std::unexpected(std::move(fetched.error()));
  co_return listing_from(*fetched, byte_limit);
}

asio::awaitable<JobResult> carry_out_request(RequestContext context, WorkspaceRequest request) {
  if (auto* add = std::get_if<AddReference>(&request.request)) {
    co_return co_await add_reference(std::move(context), std::move(*add));
  }
  if (auto* duplicate = std::get_if<DuplicateReference>(&request.request)) {
    co_return co_await duplicate_reference(std::move(context), *duplicate);
  }
  // Only RemoveReferences is left of the three alternatives, so this std::get always finds it.
  co_return co_await remove_references(std::move(context), std::move(std::get<RemoveReferences>(request.request)));
}

}  // namespace tessary::workspace
