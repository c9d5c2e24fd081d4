#pragma once
// The snapshot road of a workspace: where snapshot files go, asking the
// generator for one, storing its outcome (with retries of failed ones) and
// rendering an asset's snapshots again when its file changes. Main thread.

#include "actor/actor.h"
#include "proto/pictory.h"
#include "proto/tessary.h"

#include <asio/awaitable.hpp>
#include <asio/thread_pool.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "tessary/db/actor.h"
#include "tessary/generator/actor.h"
#include "tessary/generator/render_ticket.h"
#include "tessary/workspace/messages.h"

namespace tessary::workspace {

// A failed snapshot is tried again while it has failed at most this often.
inline constexpr std::uint8_t MAX_RETRIED_TRIES = 3;

// How often a workspace whose database refused a write asks it to take
// writes again, while outcomes wait to be stored.
inline constexpr std::chrono::seconds WRITE_RETRY_INTERVAL{1};

// One rendering by the generator, waiting as long as it takes. `ticket` goes
// with the request (see RenderTicket).
asio::awaitable<std::expected<proto::pictory::MediaInfo, ThumbnailError>> request_thumbnail(
    actor::Address<generator::GeneratorActor> generator, const db::models::Asset& asset,
    const std::optional<db::models::Transformation>& transformation, std::filesystem::path output,
    std::shared_ptr<generator::RenderTicket> ticket);

// What storing one outcome left to do.
struct StoredOutcome {
  // The items of the snapshot's references, to be broadcast.
  std::vector<proto::tessary::Item> items;
  // The database refused the write: the snapshot is to be requested again
  // once it takes writes again.
  bool refused = false;
};

// Stores one outcome. A failure that may still be retried posts a new
// GenerateSnapshot to `self` first. When storing fails, it is logged and no
// item (and no retry) follows; when it fails because the snapshot's record is
// gone, the JPEG the child wrote for it is deleted (on `blocking`, awaited).
asio::awaitable<StoredOutcome> store_snapshot_result(db::DatabaseAddress db, actor::Recipient<GenerateSnapshot> self,
                                                     std::filesystem::path thumbnails, asio::thread_pool& blocking,
                                                     SnapshotGenerated generated);

// Asks the database every `interval` to take writes again, and ends once it
// does (or cannot be reached any more, when nothing can be stored anyway).
asio::awaitable<void> wait_until_writable(db::DatabaseAddress db, std::chrono::milliseconds interval);

// For a path naming an existing file: resets the snapshots of the asset with
// that path and posts one GenerateSnapshot per distinct transformation to
// `self`. Anything else does nothing; database failures are logged.
asio::awaitable<void> reschedule_changed_asset(db::DatabaseAddress db, actor::Recipient<GenerateSnapshot> self,
                                               std::filesystem::path path);

// When a workspace opens: every snapshot that a stopped service left
// undone is handed to `resume` by its key, in key order: each Scheduled
// snapshot, and each Failed one whose retry was still to come. Its records
// are read when its turn comes, so a library left with a long queue takes no
// more memory as it opens than the queue took. A database failure is logged.
asio::awaitable<void> resume_unfinished_snapshots(db::DatabaseAddress db,
                                                  std::function<void(const db::SnapshotPair&)> resume);

}  // namespace tessary::workspace
