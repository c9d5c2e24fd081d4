#pragma once
// The library operations behind ListItems and WorkspaceRequest: the bodies
// the workspace's atomic handlers run. Main thread; each awaits the database
// actor and, where files are touched, the blocking pool.

#include "actor/actor.h"

#include <asio/awaitable.hpp>
#include <asio/thread_pool.hpp>

#include <expected>
#include <filesystem>
#include <functional>
#include <vector>

#include "tessary/db/actor.h"
#include "tessary/workspace/error.h"
#include "tessary/workspace/messages.h"

namespace tessary::workspace {

// Every reference as an item, in the database's key order, or ListingTooBig
// when the items would encode to more than `byte_limit`: the database sizes
// them before it touches any record (listing.h).
asio::awaitable<ListItems::Result> list_items(db::DatabaseAddress db, std::size_t byte_limit);

// Where the request's work needs it.
struct RequestContext {
  std::filesystem::path thumbnails;  // the workspace's "Thumbnails" folder
  db::DatabaseAddress db;
  actor::Recipient<GenerateSnapshot> self;  // the workspace, for new generations
  asio::thread_pool* blocking;
  // Told of the snapshots a removal deleted, before their files go.
  std::function<void(const db::SnapshotPairSet&)> snapshots_removed;
};

// Carries out one request and returns the items to broadcast (possibly none).
// An addition creates "Thumbnails" first and goes no further when it cannot;
// a removal deletes the thumbnail files of the removed snapshots, logging
// those that cannot be deleted.
asio::awaitable<std::expected<std::vector<proto::tessary::Item>, WorkspaceError>> carry_out_request(
    RequestContext context, WorkspaceRequest request);

}  // namespace tessary::workspace
