#pragma once
// The thumbnail files of one show, all in its "Thumbnails" folder: the folder
// itself, each snapshot's JPEG, and the hidden file a rendering writes before
// naming it. Every path to them and every name of ours is spelt here.
//
// The folder's contents are outside input: nothing here follows a link in the
// folder's place or removes a folder.

#include <asio/awaitable.hpp>
#include <asio/thread_pool.hpp>

#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>

#include "tessary/db/keys.h"
#include "tessary/db/models/uuid.h"

namespace tessary::workspace {

// The "Thumbnails" folder of the show at `root`. Pure.
std::filesystem::path thumbnails_folder(const std::filesystem::path& root);

// `thumbnails` / "<asset uuid>-<transformation uuid>.jpg"; the nil uuid
// stands for no transformation. The child's output path, the stored url and
// the file a removal deletes. Pure.
std::filesystem::path snapshot_file_path(std::filesystem::path thumbnails, const db::models::Uuid& asset,
                                         const std::optional<db::models::Uuid>& transformation);

// Creates `thumbnails` (and its parents) on `blocking` unless it is a folder
// already; the error of the creation, or none. Main thread.
asio::awaitable<std::error_code> create_thumbnails_folder(asio::thread_pool& blocking,
                                                          std::filesystem::path thumbnails);

// Removes one snapshot file on `blocking`; a failure (a missing file
// included) is logged as "Can't delete snapshot: {}; file {}", naming the
// file, never returned: at info for a file that is not there (routine: a
// snapshot removed before its render wrote it), else as an error.
asio::awaitable<void> delete_snapshot_file(asio::thread_pool& blocking, std::filesystem::path path);

// What a file name in "Thumbnails" is, among the names this program gives.
struct SweptName {
  enum class Kind { Snapshot, Temporary };
  Kind kind;
  db::SnapshotPair pair;  // the snapshot the file was rendered for
};

// A snapshot's file name ("<asset>-<transformation>.jpg", uuids as printed)
// or a rendering's hidden one (".<that name>.<16 hex digits>.tmp"); nothing
// for any other name. Pure.
std::optional<SweptName> swept_name(std::string_view name);

}  // namespace tessary::workspace
