/*
 * Implements the workspace's snapshot work by messaging the generator and database actors and
 * awaiting their replies. request_thumbnail turns one rendering's two layers of failure into a
 * ThumbnailError. store_snapshot_result saves that outcome, builds one item per reference for
 * broadcast, and posts a GenerateSnapshot back to `self` for a failed snapshot that still has
 * tries left. wait_until_writable polls the database after a refused write.
 * reschedule_changed_asset and resume_unfinished_snapshots queue renderings again after a file
 * change or when a workspace opens. Database failures are logged, and only StoredOutcome reports
 * one back to the caller.
 */
#include "snapshots.h"

#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <string>
#include <system_error>

#include <fmt/format.h>

#include "diag/debug_text.h"

#include "tessary/workspace/items.h"
#include "tessary/db/models/convert.h"
#include "tessary/log/log.h"
#include "db_reply.h"
#include "library.h"
#include "thumbnail_files.h"
#include "log_target.h"

namespace tessary::workspace {
namespace {

// An absent transformation gives no key; callers turn that into the nil uuid for a SnapshotPair
// and into the plain-asset thumbnail path.
std::optional<db::models::Uuid> key_of(const std::optional<db::models::Transformation>& transformation) {
  if (!transformation) return std::nullopt;
  return transformation->key;
}

// True when `error` is the database's error of kind `Kind`.
template <typename Kind>
bool is_database_error(const WorkspaceError& error) {
  const auto* database = std::get_if<WorkspaceError::Database>(&error.value);
  return database != nullptr && std::holds_alternative<Kind>(database->error.value);
}

// Names what a line is about: `file "/show/Assets/a.mp4", snapshot
// (asset, transformation), references r1, r2` (the first few of many).
std::string describe(const db::SnapshotPair& pair, const std::string& media,
                     const std::vector<db::models::Reference>& references) {
  // Caps how many reference keys are spelled out: with 6 references the text names the first 4 and
  // ends with " and 2 more".
  constexpr std::size_t NAMED_REFERENCES = 4;
  std::string text = fmt::format("file {}, snapshot ({}, {})", media, db::models::to_string(pair.asset_uuid),
                                 db::models::to_string(pair.transformation_uuid));
  if (references.empty()) return text;
  text += references.size() == 1 ? ", reference " : ", references ";
  for (std::size_t i = 0; i < references.size() && i < NAMED_REFERENCES; ++i) {
    if (i > 0) text += ", ";
    text += db::models::to_string(references[i].key);
  }
  if (references.size() > NAMED_REFERENCES) text += fmt::format(" and {} more", references.size() - NAMED_REFERENCES);
  return text;
}

}  // namespace

std::string to_string(const ThumbnailError& error) {
  // The Messaging branch means the actor message itself failed; any other value is read as a
  // Generation failure from the renderer.
  if (const auto* messaging = std::get_if<ThumbnailError::Messaging>(&error.value)) {
    return "Actor framework error: " + std::string(actor::to_string(messaging->error));
  }
  return "Thumbnail generation error: " + generator::to_string(std::get<ThumbnailError::Generation>(error.value).error);
}

asio::awaitable<std::expected<proto::pictory::MediaInfo, ThumbnailError>> request_thumbnail(
    actor::Address<generator::GeneratorActor> generator, const db::models::Asset& asset,
    const std::optional<db::models::Transformation>& transformation, std::filesystem::path output,
    std::shared_ptr<generator::RenderTicket> ticket) {
  // The transformation slot starts empty and is filled on the next line only for a transformed
  // snapshot.
  generator::Generate message{std::filesystem::path(asset.url), std::move(output), std::nullopt, std::move(ticket)};
  if (transformation) message.transformation = db::models::transformation_message_from_record(*transformation);
  auto reply = co_await generator.send(std::move(message));
  // The reply nests two results: the outer one fails when delivery fails, and the inner one fails
  // when the generator reports an error.
  if (!reply) co_return std::unexpected(ThumbnailError{ThumbnailError::Messaging{reply.error()}});
  if (!*reply) co_return std::unexpected(ThumbnailError{ThumbnailError::Generation{std::move(reply->error())}});
  co_return std::move(**reply);
}

asio::awaitable<StoredOutcome> store_snapshot_result(db::DatabaseAddress db, actor::Recipient<GenerateSnapshot> self,
                                                     std::filesystem::path thumbnails, asio::thread_pool& blocking,
                                                     SnapshotGenerated generated) {
  const auto transformation_uuid = key_of(generated.transformation);
  std::optional<std::string> thumbnail;
  std::optional<std::string> failure;
  const std::string media = diag::debug_quoted(generated.asset.url, diag::Quoting::path);
  if (generated.result) {
    // The media info is applied to the asset copy so that the saved record carries it. A thumbnail
    // path is set only on success, so a failure is saved with no file named.
    db::models::apply_media_info(generated.asset, *generated.result);
    thumbnail = snapshot_file_path(thumbnails, generated.asset.key, transformation_uuid).string();
  } else {
    failure = to_string(generated.result.error());
  }

  db::SaveGenerationResult message{generated.asset, std::move(thumbnail), transformation_uuid};
  auto reply = co_await db.send(message);
  auto saved = from_reply(std::move(reply));
  if (!saved) {
    // With no saved record, the pair comes from the request, with the nil uuid standing for "no
    // transformation".
    const db::SnapshotPair pair{message.asset.key, transformation_uuid.value_or(db::models::Uuid::nil())};
    // The generator failure is logged here because the later log, which names the references, is
    // skipped on this path.
    if (failure) log::error(LOG_TARGET, "Generator failed with an error: {}; {}", *failure, describe(pair, media, {}));
    StoredOutcome unstored;
    if (is_database_error<db::DatabaseError::SnapshotMissing>(saved.error())) {
      // The reference went while the child rendered: a removal racing its
      // render, which is routine. No record will ever name the file written.
      log::info(LOG_TARGET, "Database error: {}; {}", to_string(saved.error()), describe(pair, media, {}));
      // Only a successful rendering set a thumbnail path, so only then is there a written file to
      // delete.
      if (message.thumbnail) {
        std::filesystem::path orphan = std::move(*message.thumbnail);
        co_await delete_snapshot_file(blocking, std::move(orphan));
      }
    } else {
      log::error(LOG_TARGET, "Database error: {}; {}", to_string(saved.error()), describe(pair, media, {}));
      // Only a Storage error marks the outcome refused. Any other error returns no items and no
      // retry, so nothing is broadcast for this outcome.
      unstored.refused = is_database_error<db::DatabaseError::Storage>(saved.error());
    }
    co_return unstored;
  }
  if (failure) {
    const db::SnapshotPair pair{saved->snapshot.asset_uuid, saved->snapshot.transformation_uuid};
    log::error(LOG_TARGET, "Generator failed with an error: {}; {}", *failure,
               describe(pair, media, saved->references));
  }

  // One item per reference, all built from the same snapshot and asset records.
  StoredOutcome stored;
  stored.items.reserve(saved->references.size());
  for (const auto& reference : saved->references) {
    stored.items.push_back(item_for_snapshot(reference.key, saved->snapshot, saved->asset));
  }
  // A record showing num_tries 3 posts another attempt, while one showing 4 does not. The post
  // happens before the items are returned, so before they are broadcast.
  if (saved->snapshot.state == db::models::SnapshotState::Failed && saved->snapshot.num_tries <= MAX_RETRIED_TRIES) {
    self.post(GenerateSnapshot{std::move(saved->asset), std::move(generated.transformation)});
  }
  co_return stored;
}

asio::awaitable<void> wait_until_writable(db::DatabaseAddress db, std::chrono::milliseconds interval) {
  // The timer runs on this coroutine's own executor, so waking resumes the same strand of work.
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (;;) {
    // The interval comes first: the write was refused a moment ago.
    timer.expires_after(interval);
    std::error_code cancelled;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, cancelled));
    // A cancelled or failed wait ends the loop quietly instead of asking the database again.
    if (cancelled) co_return;
    db::ReopenForWriting reopen;
    auto writable = co_await db.send(reopen);
    // The loop stops when the database is unreachable or answers true. A false answer waits
    // another interval and asks again.
    if (!writable || *writable) co_return;
  }
}

asio::awaitable<void> reschedule_changed_asset(db::DatabaseAddress db, actor::Recipient<GenerateSnapshot> self,
                                               std::filesystem::path path) {
  // Folders, vanished files and the old names of renamed files come through
  // here too; none of them is an asset's media.
  std::error_code not_inspectable;
  // The error_code overload makes paths that cannot be inspected count as "not a regular file"
  // instead of throwing.
  if (!std::filesystem::is_regular_file(path, not_inspectable)) co_return;

  // The lookup uses the path's native string, so it matches only an asset whose stored url has
  // that same form.
  db::FindAssetByUrl find{path.native()};
  auto found_reply = co_await db.send(std::move(find));
  auto found = from_reply(std::move(found_reply));
  if (!found) {
    log::error(LOG_TARGET, "Database error: {}", to_string(found.error()));
    co_return;
  }
  const std::optional<db::models::Asset>& asset = *found;
  if (!asset) co_return;

  db::RescheduleAssetSnapshots reschedule{*asset};
  auto rescheduled_reply = co_await db.send(std::move(reschedule));
  auto rescheduled = from_reply(std::move(rescheduled_reply));
  if (!rescheduled) {
    log::error(LOG_TARGET, "Database error: {}", to_string(rescheduled.error()));
    co_return;
  }
  // The asset is copied into each message, one per transformation the database returned.
  for (auto& transformation : *rescheduled) self.post(GenerateSnapshot{*asset, std::move(transformation)});
}

asio::awaitable<void> resume_unfinished_snapshots(db::DatabaseAddress db,
                                                  std::function<void(const db::SnapshotPair&)> resume) {
  db::ListUnfinishedSnapshots list;
  auto reply = co_await db.send(list);
  auto unfinished = from_reply(std::move(reply));
  if (!unfinished) {
    log::error(LOG_TARGET, "Database error: {}", to_string(unfinished.error()));
    co_return;
  }
  // A snapshot is left Scheduled while its rendering runs, and Failed with
  // tries to spare while its retry waits; in a workspace just opened neither
  // runs or waits any more.
  std::size_t resumed = 0;
  for (const auto& entry : *unfinished) {
    // Uses the same try threshold as store_snapshot_result, so a retry that was due when the
    // service stopped is due again here.
    const bool retry_due = entry.state == db::models::SnapshotState::Failed && entry.num_tries <= MAX_RETRIED_TRIES;
    if (entry.state != db::models::SnapshotState::Scheduled && !retry_due) continue;
    resume(entry.pair);
    ++resumed;
  }
  // Logs only when at least one snapshot was handed on, keeping quiet on a clean open.
  if (resumed > 0) log::info(LOG_TARGET, "Requesting {} unfinished snapshots again", resumed);
}

}  // namespace tessary::workspace
