#pragma once
// The only code that touches a workspace's RocksDB database: opening, record
// keys, point reads, single writes, full scans and atomic write batches over
// the four record kinds. No cache and no index: every call goes to RocksDB.
//
// Threading: a Gateway is used by one thread at a time and takes no lock. It is
// made on the thread that starts the database actor and then used only on the
// database thread. Dropping it closes the database.

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "tessary/src/db/error.h"
#include "tessary/src/db/keys.h"
#include "tessary/src/db/models/model.h"

namespace rocksdb {
class DB;
class WriteBatch;
}  // namespace rocksdb

namespace tessary::db {

template <class T>
using DbResult = std::expected<T, DatabaseError>;

class Gateway {
 public:
  explicit Gateway(std::unique_ptr<rocksdb::DB> database);
  Gateway(Gateway&&) noexcept;
  Gateway& operator=(Gateway&&) noexcept;
  ~Gateway();

  // Point reads: none when nothing is stored under the key. A RocksDB failure
  // also writes "Error reading from RocksDB: …" to standard error.
  DbResult<std::optional<models::Asset>> get_asset(const models::Uuid& key);
  DbResult<std::optional<models::Reference>> get_reference(const models::Uuid& key);
  DbResult<std::optional<models::Snapshot>> get_snapshot(const models::Uuid& asset_uuid,
                                                        const models::Uuid& transformation_uuid);
  // One entry per given uuid, in order; the first failure ends the reading.
  DbResult<std::vector<std::optional<models::Reference>>> get_references(
      const std::vector<models::Uuid>& keys);
  DbResult<std::vector<std::optional<models::Transformation>>> get_transformations(
      const std::vector<models::Uuid>& keys);

  // Single writes, replacing what is stored under the record's key.
  DbResult<void> put_asset(const models::Asset& asset);
  DbResult<void> put_reference(const models::Reference& reference);
  DbResult<void> put_snapshot(const models::Snapshot& snapshot);
  DbResult<void> put_transformation(const models::Transformation& transformation);

  // Scans: every row is visited in key order; a row key that is not UTF-8
  // fails the scan whatever its kind; only rows of the scanned kind are parsed
  // (and a row of that kind that cannot be read fails the scan before any
  // filter applies).
  DbResult<std::vector<models::Reference>> list_references();
  DbResult<std::vector<models::Asset>> list_assets();
  DbResult<std::vector<models::Snapshot>> list_snapshots();
  DbResult<std::vector<models::Reference>> list_references_of_assets(const UuidSet& assets);
  DbResult<std::vector<models::Reference>> list_references_of_pair(
      const models::Uuid& asset_uuid, const models::Uuid& transformation_uuid);
  DbResult<std::vector<models::Reference>> list_references_of_pairs(const SnapshotPairSet& pairs);

  // Batches: all changes in one atomic write, or none.
  static DbResult<void> batch_put_asset(rocksdb::WriteBatch& batch, const models::Asset& asset);
  static DbResult<void> batch_put_snapshot(rocksdb::WriteBatch& batch,
                                           const models::Snapshot& snapshot);
  // Sets each snapshot's date_modified to now (kept by the caller even when
  // the write fails), then writes them all.
  DbResult<void> save_snapshots(std::vector<models::Snapshot>& snapshots);
  DbResult<void> save_snapshot_and_asset(models::Snapshot& snapshot, models::Asset* asset);
  // Writes the asset and the snapshot when their flags say they are new, and
  // the reference; no date changes.
  DbResult<void> save_new_reference(bool asset_created, const models::Asset& asset,
                                    bool snapshot_created, const models::Snapshot& snapshot,
                                    const models::Reference& reference);
  DbResult<void> delete_records(const UuidSet& references, const SnapshotPairSet& snapshots,
                                const UuidSet& transformations);
  DbResult<void> delete_records_and_assets(const UuidSet& references,
                                           const SnapshotPairSet& snapshots,
                                           const UuidSet& transformations, const UuidSet& assets);

  // For tests and tools of this layer: the raw store.
  rocksdb::DB& raw() { return *database_; }

 private:
  DbResult<void> write(rocksdb::WriteBatch& batch);

  std::unique_ptr<rocksdb::DB> database_;
};

// Opens (creating when missing, with its parent folders) the database in the
// folder `path`. Fails with Storage, e.g. when another process holds it open.
// Any thread; the Gateway then belongs to its caller.
DbResult<Gateway> open_database(std::filesystem::path path);

}  // namespace tessary::db
