#pragma once
// The messages a Workspace handles: those connections send (Subscription,
// ListItems, WorkspaceRequest) and those of its own snapshot road
// (GenerateSnapshot, SnapshotGenerated). AssetChanged comes from the monitor.

#include "actor/actor.h"
#include "proto/pictory.h"
#include "proto/tessary.h"

#include <expected>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "tessary/db/models/model.h"
#include "tessary/generator/error.h"
#include "tessary/registry/item_notification.h"
#include "tessary/workspace/error.h"
#include "tessary/workspace/items.h"

namespace tessary::workspace {

// Adds the recipient's weak form to the workspace's subscribers.
struct Subscribe {
  actor::Recipient<registry::ItemNotification> recipient;
};
// Removes the recipient's entry, if any.
struct Unsubscribe {
  actor::Recipient<registry::ItemNotification> recipient;
};
struct Subscription {
  using Subscribe = workspace::Subscribe;
  using Unsubscribe = workspace::Unsubscribe;
  using Result = void;
  std::variant<Subscribe, Unsubscribe> action;
};

// Every reference of the library as an item, in the database's key order, or
// ListingTooBig when the items would encode to more than `byte_limit` (then
// no record is touched, and in an indexed library none is read).
struct ListItems {
  using Result = std::expected<ItemListing, WorkspaceError>;
  std::size_t byte_limit = std::numeric_limits<std::size_t>::max();
};

// Binds the new reference `uuid` to the media file `url`.
struct AddReference {
  std::filesystem::path url;
  db::models::Uuid uuid;
};
// Removes the references (with `purge_asset`, everything of their assets) and
// the thumbnail files of the snapshots that go with them.
struct RemoveReferences {
  std::vector<db::models::Uuid> uuids;
  bool purge_asset = false;
};
// Stores `dest` as a copy of the reference `source`.
struct DuplicateReference {
  db::models::Uuid source;
  db::models::Uuid dest;
};
struct WorkspaceRequest {
  using AddReference = workspace::AddReference;
  using RemoveReferences = workspace::RemoveReferences;
  using DuplicateReference = workspace::DuplicateReference;
  using Result = std::expected<void, WorkspaceError>;
  std::variant<AddReference, RemoveReferences, DuplicateReference> request;
};

// Render the snapshot of `asset` under `transformation` (none: the default
// snapshot). Posted by the workspace to itself; no reply.
struct GenerateSnapshot {
  using Result = void;
  db::models::Asset asset;
  std::optional<db::models::Transformation> transformation;
};

// Why a rendering gave no snapshot, as the workspace sees it.
struct ThumbnailError {
  // The generator could not be reached or lost the reply.
  struct Messaging {
    actor::MailboxError error;
  };
  // The generator's own failure.
  struct Generation {
    generator::GeneratorClientError error;
  };
  std::variant<Messaging, Generation> value;
};

// "Actor framework error: {}" / "Thumbnail generation error: {}".
std::string to_string(const ThumbnailError& error);

// The outcome of one GenerateSnapshot, handed by the workspace to itself
// through its own context; no reply.
struct SnapshotGenerated {
  using Result = void;
  db::models::Asset asset;
  std::optional<db::models::Transformation> transformation;
  std::expected<proto::pictory::MediaInfo, ThumbnailError> result;
};

}  // namespace tessary::workspace
