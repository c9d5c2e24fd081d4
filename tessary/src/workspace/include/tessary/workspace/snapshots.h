#pragma once
// The snapshot road of a workspace: where snapshot files go, asking the
// generator for one, storing its outcome (with retries of failed ones) and
// rendering an asset's snapshots again when its file changes. Main thread.

#include "actor/actor.h"
#include "proto/pictory.h"
#include "proto/tessary.h"

#include <asio/awaitable.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "tessary/db/actor.h"
#include "tessary/generator/actor.h"
#include "tessary/workspace/messages.h"

namespace tessary::workspace {

// A failed snapshot is tried again while it has failed at most this often.
inline constexpr std::uint8_t MAX_RETRIED_TRIES = 3;

// `thumbnails` / "<asset uuid>-<transformation uuid>.jpg"; the nil uuid
// stands for no transformation. The child's output path, the stored url and
// the file a removal deletes.
std::filesystem::path snapshot_file_path(std::filesystem::path thumbnails, const db::models::Uuid& asset,
                                         const std::optional<db::models::Uuid>& transformation);

// Copies the child's metadata into `asset`; its key and dates stay.
void apply_media_info(db::models::Asset& asset, const pb::pictory::MediaInfo& info);

// One rendering by the generator, waiting as long as it takes.
asio::awaitable<std::expected<pb::pictory::MediaInfo, ThumbnailError>> request_thumbnail(
    actor::Address<generator::GeneratorActor> generator, const db::models::Asset& asset,
    const std::optional<db::models::Transformation>& transformation, std::filesystem::path output);

// Stores one outcome and returns the items of the snapshot's references, to
// be broadcast. A failure that may still be retried posts a new
// GenerateSnapshot to `self` first. When storing fails, it is logged and no
// item (and no retry) follows.
asio::awaitable<std::vector<pb::tessary::Item>> store_snapshot_result_job(db::DatabaseAddress db,
                                                                          actor::Recipient<GenerateSnapshot> self,
                                                                          std::filesystem::path thumbnails,
                                                                          SnapshotGenerated generated);

// For a path naming an existing file: resets the snapshots of the asset with
// that path and posts one GenerateSnapshot per distinct transformation to
// `self`. Anything else does nothing; database failures are logged.
asio::awaitable<void> handle_asset_changed_job(db::DatabaseAddress db, actor::Recipient<GenerateSnapshot> self,
                                               std::filesystem::path path);

// When a workspace opens: every snapshot that a stopped service left
// undone is requested again, in key order, exactly as a new one would be:
// one GenerateSnapshot to `self` per Scheduled snapshot, and per Failed one
// whose retry was still to come. A database failure is logged.
asio::awaitable<void> resume_unfinished_snapshots_job(db::DatabaseAddress db, actor::Recipient<GenerateSnapshot> self);

}  // namespace tessary::workspace
