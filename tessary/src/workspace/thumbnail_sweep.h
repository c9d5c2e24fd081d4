#pragma once
// What a service killed at the wrong moment leaves in a library's
// "Thumbnails": a JPEG rendered for a snapshot removed meanwhile, and the
// hidden file a rendering writes before naming it. Neither has a record to
// name it, so nothing would ever remove it.
//
// Main thread, once as the library opens: what it finds then was left by
// renderings of an earlier run, none of its own.

#include <asio/awaitable.hpp>
#include <asio/thread_pool.hpp>

#include <filesystem>

#include "tessary/db/actor.h"

namespace tessary::workspace {

// Removes from `thumbnails` the regular files of those names that no stored
// snapshot names (every hidden one), and logs one line naming them. Nothing
// else is touched: other names, folders and links stay, and a "Thumbnails"
// that is a link is not followed. A folder that cannot be read is left alone.
asio::awaitable<void> sweep_thumbnails(db::DatabaseAddress db, asio::thread_pool& blocking,
                                       std::filesystem::path thumbnails);

}  // namespace tessary::workspace
