#pragma once
// The requests a workspace sends its database actor, with their results.
// Each is answered with its result or a DatabaseError.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "tessary/db/error.h"
#include "tessary/db/gateway.h"
#include "tessary/db/keys.h"
#include "tessary/db/listed_size.h"
#include "tessary/db/models/model.h"

namespace tessary::db {

using MediaPath = decltype(models::Asset::url);

struct FetchAllResult {
  std::vector<models::Reference> references;
  std::vector<models::Asset> assets;
  std::vector<models::Snapshot> snapshots;
  // Set instead of the lists when the listing was given up at a limit.
  std::optional<ListingOverLimit> over_limit;
};
// Every record of the library, each list in key order; assets and snapshots
// are touched. A listing that passes a limit is given up before any record is
// touched, and answered with how far it got (`over_limit`) instead of the
// lists:
// - an indexed library holding more references than `reference_limit`, with
//   no reference sized and nothing read;
// - with `listed_bytes`, a library whose items add up to more than
//   `byte_limit`, with the bytes of the items sized until they passed it. An
//   indexed library sizes them from its index and reads nothing; an
//   unindexed one from the records, read whole first.
struct FetchAll {
  using Result = DbResult<FetchAllResult>;
  std::size_t reference_limit = std::numeric_limits<std::size_t>::max();
  std::size_t byte_limit = std::numeric_limits<std::size_t>::max();
  ListedBytes listed_bytes;
};

struct AddReferenceResult {
  models::Reference reference;
  models::Asset asset;
  models::Snapshot snapshot;
  bool asset_created = false;
  bool snapshot_created = false;
};
// Binds the new reference `uuid` to the asset of `url` (created when no asset
// matches) and its default snapshot (created when missing), in one batch.
struct AddReference {
  using Result = DbResult<AddReferenceResult>;
  MediaPath url;
  models::Uuid uuid;
};

// Stores `dest` on the asset and transformation of `source`, replacing any
// reference stored under `dest`.
struct DuplicateReference {
  using Result = DbResult<void>;
  models::Uuid source;
  models::Uuid dest;
};

struct RemoveReferencesResult {
  UuidSet removed_references;
  SnapshotPairSet removed_snapshots;
};
// Deletes the named references and the snapshots no remaining reference uses;
// with `purge_asset`, every reference, snapshot and the asset itself of each
// asset named.
struct RemoveReferences {
  using Result = DbResult<RemoveReferencesResult>;
  std::vector<models::Uuid> uuids;
  bool purge_asset = false;
};

struct GenerationSaved {
  models::Asset asset;
  models::Snapshot snapshot;
  std::vector<models::Reference> references;  // those of the snapshot, in key order
};
// Records the outcome of one generation: Finished with the thumbnail's path,
// or Failed (one more failed try) when `thumbnail` is absent.
struct SaveGenerationResult {
  using Result = DbResult<GenerationSaved>;
  models::Asset asset;
  std::optional<std::string> thumbnail;
  std::optional<models::Uuid> transformation_uuid;
};

// The first asset in key order whose url matches `url`; every match is touched.
struct FindAssetByUrl {
  using Result = DbResult<std::optional<models::Asset>>;
  MediaPath url;
};

// Sets every snapshot of the asset back to Scheduled with no failed tries and
// returns the stored transformation of each distinct transformation uuid
// (none where nothing is stored, as for the default snapshot).
struct RescheduleAssetSnapshots {
  using Result = DbResult<std::vector<std::optional<models::Transformation>>>;
  models::Asset asset;
};

struct UnfinishedSnapshot {
  SnapshotPair pair;
  models::SnapshotState state = models::SnapshotState::Scheduled;
  std::uint8_t num_tries = 0;
};
// Every snapshot that is not Finished, in key order, as its key and how far
// it got: the renderings a workspace that stopped (or a service that died)
// left undone. A library left with a long queue lists it at no more than a
// waiting render costs; what each needs is read when its turn comes, and one
// whose asset or transformation is not stored is dropped then. Nothing is
// touched.
struct ListUnfinishedSnapshots {
  using Result = DbResult<std::vector<UnfinishedSnapshot>>;
};

struct SnapshotSources {
  models::Asset asset;
  std::optional<models::Transformation> transformation;  // none for the default snapshot
};
// What rendering the snapshot `pair` needs, read as the renderer is about to
// take it: its asset and its stored transformation. None when the snapshot,
// its asset or its transformation is not stored (any more). Nothing is
// touched.
struct ReadSnapshotSources {
  using Result = DbResult<std::optional<SnapshotSources>>;
  SnapshotPair pair;
};

// The pair of every stored snapshot, whatever its state: the thumbnail files
// that records name. Nothing is touched.
struct ListSnapshotPairs {
  using Result = DbResult<SnapshotPairSet>;
};

// After a write failed: opens the database for writing again when it can.
// True when it takes writes; nothing is read or written.
struct ReopenForWriting {
  using Result = bool;
};

}  // namespace tessary::db
