#pragma once
// A workspace's open database as its actor uses it: the gateway, and beside it
// the library index that answers the lookups by path, by snapshot pair and by
// asset without reading every row.
//
// A library in which the opening pass meets a row it cannot read (or a row
// stored under a key its record does not give) is not indexed: its lookups
// scan every row as the gateway's scans do, so that they fail with the same
// errors as before.
//
// Owned by the database actor and used only on its thread; the index is built
// there, by the constructor.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tessary/db/gateway.h"
#include "tessary/db/library_index.h"

namespace tessary::db {

// How a database answers its lookups: from the index, or by scanning every
// row (what an unreadable library falls back to; tests and benchmarks may ask
// for it).
enum class Lookups { Indexed, Scanning };

class Database {
 public:
  explicit Database(Gateway gateway, Lookups lookups = Lookups::Indexed);
  Database(Database&&) noexcept = default;
  Database& operator=(Database&&) noexcept = default;

  Gateway& gateway() { return gateway_; }
  // The index, or null for a library that is looked up by scanning.
  const LibraryIndex* index() const { return index_.get(); }

  // Called before each request: after a write failed, reopens the database
  // (and rebuilds the index when it is open for writing again), so that a
  // write never follows a failed one on the same RocksDB instance.
  void prepare();

  // The stored references among `keys`, in the keys' order (from the index
  // when there is one). Not touched.
  DbResult<std::vector<models::Reference>> stored_references(const std::vector<models::Uuid>& keys);
  // The reference stored under `key`, if any; as above.
  DbResult<std::optional<models::Reference>> stored_reference(const models::Uuid& key);
  // Lookups. None touches; each returns its records in key order.
  DbResult<std::vector<models::Asset>> assets_at(const std::string& path);
  DbResult<std::vector<models::Snapshot>> snapshots_of_asset(const models::Uuid& asset);
  DbResult<std::vector<models::Reference>> references_of_pair(const SnapshotPair& pair);
  DbResult<std::vector<models::Reference>> references_of_pairs(const SnapshotPairSet& pairs);
  DbResult<std::vector<models::Reference>> references_of_assets(const UuidSet& assets);

  // The members of `candidates` that no snapshot or reference names once the
  // references and snapshots listed are deleted. Where the records cannot be
  // read to tell, none: a transformation is kept rather than lost.
  UuidSet unnamed_transformations(const UuidSet& candidates, const UuidSet& leaving_references,
                                  const SnapshotPairSet& leaving_snapshots);

 private:
  void build_index();

  Gateway gateway_;
  Lookups lookups_;
  // Held apart so that its address, which the gateway reports to, survives
  // moves of the Database.
  std::unique_ptr<LibraryIndex> index_;
};

}  // namespace tessary::db
