#pragma once
// The only code that touches a workspace's RocksDB database: opening, record
// keys, point reads, single writes, full scans and atomic write batches over
// the four record kinds. No cache: every call goes to RocksDB. Whoever keeps an
// index of the records is told of each write that succeeded (RecordObserver).
//
// A failed write leaves RocksDB unfit for another write (its log writer keeps
// the error, and where RocksDB is built with its assertions, as on Debian,
// the next append aborts the process), so after one the gateway closes it,
// opens it read-only and refuses every write, with the failure's text, until
// its owner has it reopen the database for writing (`reopen_after_failure`).
// Nothing acknowledged is lost by that: RocksDB logs a write before it
// acknowledges it.
//
// Threading: a Gateway is used by one thread at a time and takes no lock. It is
// made on the thread that starts the database actor and then used only on the
// database thread. Dropping it closes the database.

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "tessary/db/error.h"
#include "tessary/db/keys.h"
#include "tessary/db/models/model.h"
#include "tessary/db/record_observer.h"

namespace rocksdb {
class DB;
class WriteBatch;
}  // namespace rocksdb

namespace tessary::db {

template <class T>
using DbResult = std::expected<T, DatabaseError>;

class Gateway {
 public:
  // `path` is where `database` was opened, for reopening it after a failure.
  Gateway(std::unique_ptr<rocksdb::DB> database, std::filesystem::path path);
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
  DbResult<std::vector<std::optional<models::Reference>>> get_references(const std::vector<models::Uuid>& keys);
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
  // Those not Finished: a library left with a queue of renders keeps only
  // them, never every snapshot, while it is read.
  DbResult<std::vector<models::Snapshot>> list_unfinished_snapshots();
  DbResult<std::vector<models::Reference>> list_references_of_assets(const UuidSet& assets);
  DbResult<std::vector<models::Reference>> list_references_of_pair(const models::Uuid& asset_uuid,
                                                                   const models::Uuid& transformation_uuid);
  DbResult<std::vector<models::Reference>> list_references_of_pairs(const SnapshotPairSet& pairs);

  // Every asset (snapshot) in key order, read from the range of keys that
  // holds that kind rather than from every row: only those rows are checked.
  // For a library whose rows have all been checked once (an indexed one).
  DbResult<std::vector<models::Asset>> list_assets_in_range();
  DbResult<std::vector<models::Snapshot>> list_snapshots_in_range();

  // The asset's snapshots in key order, read from the range of keys that
  // holds them rather than from every row: only those rows are checked.
  DbResult<std::vector<models::Snapshot>> list_snapshots_of_asset(const models::Uuid& asset);

  // Visits every row in key order, as a scan does, and reports each asset,
  // reference and snapshot to `observer` as if it had just been written. Fails
  // as a scan fails (a row key that is not UTF-8, a row of those kinds that
  // cannot be read); false when a row is not stored under the key its record
  // gives (a row that lookups by key would miss).
  DbResult<bool> report_all(RecordObserver& observer);

  // Batches: all changes in one atomic write, or none.
  static DbResult<void> batch_put_asset(rocksdb::WriteBatch& batch, const models::Asset& asset);
  static DbResult<void> batch_put_snapshot(rocksdb::WriteBatch& batch, const models::Snapshot& snapshot);
  static DbResult<void> batch_put_transformation(rocksdb::WriteBatch& batch,
                                                 const models::Transformation& transformation);
  // Writes a batch of touched records (reported to nobody: a touch changes
  // only the date of last access). A failure is not returned; it refuses
  // later writes as any failed write does.
  void write_touches(rocksdb::WriteBatch& batch);

  // The saves below take an optional `head`: a batch of touches (Touches)
  // written in the same write, ahead of the saved records. When a record
  // cannot be serialized, the head is written alone and the error returned.
  //
  // Sets each snapshot's date_modified to now (kept by the caller even when
  // the write fails), then writes them all.
  DbResult<void> save_snapshots(std::vector<models::Snapshot>& snapshots, rocksdb::WriteBatch* head = nullptr);
  DbResult<void> save_snapshot_and_asset(models::Snapshot& snapshot, models::Asset* asset,
                                         rocksdb::WriteBatch* head = nullptr);
  // Writes the asset and the snapshot when their flags say they are new, and
  // the reference; no date changes.
  DbResult<void> save_new_reference(bool asset_created, const models::Asset& asset, bool snapshot_created,
                                    const models::Snapshot& snapshot, const models::Reference& reference,
                                    rocksdb::WriteBatch* head = nullptr);
  DbResult<void> delete_records(const UuidSet& references, const SnapshotPairSet& snapshots,
                                const UuidSet& transformations);
  DbResult<void> delete_records_and_assets(const UuidSet& references, const SnapshotPairSet& snapshots,
                                           const UuidSet& transformations, const UuidSet& assets);

  // Told of every later write that succeeds; null for nobody. The observer
  // must outlive the gateway or be replaced first.
  void set_observer(RecordObserver* observer) { observer_ = observer; }

  // Whether a write has failed since the database was last opened for
  // writing. The database is then open read-only (reads go on) and every
  // write is refused until `reopen_after_failure` succeeds.
  bool write_failed() const { return write_refusal_.has_value(); }
  // Opens the database for writing again. When that fails (the disk is still
  // full), it stays read-only and writes stay refused, with the text of the
  // failed opening. True once it is open for writing again.
  bool reopen_after_failure();

  // For tests and tools of this layer: the raw store (open).
  rocksdb::DB& raw() { return *database_; }

 private:
  DbResult<void> write(rocksdb::WriteBatch& batch);
  // Adds the records' rows to `head` (or a batch of its own) and writes it;
  // see the saves.
  template <class... Records>
  DbResult<void> save(rocksdb::WriteBatch* head, const Records*... records);
  template <class T>
  DbResult<void> put(const T& record);
  // The open database for a read, or the Storage error why there is none.
  DbResult<rocksdb::DB*> readable();
  // As `readable`, and a missing database is reported as a point read's
  // failure is, on standard error too.
  DbResult<rocksdb::DB*> readable_for_point_read();
  // The database for a write, unless writes are refused.
  DbResult<rocksdb::DB*> writable();
  // After a failed write: writes are refused with `message` from now on.
  void refuse_writes(std::string message);
  void reopen_read_only();

  void report(const models::Asset& asset);
  void report(const models::Reference& reference);
  void report(const models::Snapshot& snapshot);
  void report(const models::Transformation&) {}

  std::unique_ptr<rocksdb::DB> database_;
  std::filesystem::path path_;
  RecordObserver* observer_ = nullptr;
  // Set by a failed write: the text that refused writes carry.
  std::optional<std::string> write_refusal_;
  bool reopen_failed_logged_ = false;
};

// The Storage error RocksDB gives when another process holds the database in
// `folder` open.
DatabaseError database_in_use(const std::filesystem::path& folder);

// Opens (creating when missing, with its parent folders) the database in the
// folder `path`. Fails with Storage, e.g. when another process holds it open.
// Any thread; the Gateway then belongs to its caller.
DbResult<Gateway> open_database(std::filesystem::path path);

}  // namespace tessary::db
