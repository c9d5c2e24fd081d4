/*
 * Wraps one RocksDB instance holding a library's assets, references, snapshots and transformations
 * as JSON rows under per-kind key prefixes. Single keys are read through read_one and read_many,
 * listings through scan or scan_range, and every parse or storage failure comes back as a
 * DatabaseError. Writes serialize the records first, then put them singly or in one WriteBatch,
 * and tell the optional observer only after RocksDB accepted them. A failed write sets
 * write_refusal_ and reopens the instance read-only, so writes fail with that message while reads
 * go on until reopen_after_failure opens it for writing again. open_database creates the folder
 * and the first instance.
 */
#include "tessary/db/gateway.h"

#include "diag/debug_text.h"
#include "diag/os_error.h"

#include <rocksdb/db.h>
#include <rocksdb/cache.h>
#include <rocksdb/options.h>
#include <rocksdb/table.h>
#include <rocksdb/write_batch.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fmt/format.h>
#include <system_error>
#include <type_traits>

#include "tessary/log/log.h"
#include "tessary/paths/simplify.h"
#include "rocksdb_log.h"

namespace tessary::db {

namespace {

constexpr std::string_view LOG_TARGET = "tessary::db::gateway";
// Sized for one library, of which a service keeps several open: a listing
// reads the assets' and the snapshots' ranges once, and 16 MiB holds those of
// a library of some ten thousand items.
constexpr std::size_t BLOCK_CACHE_BYTES = 16 << 20;
// An addition or a stored render writes a KiB or two, so a memtable of 2 MiB
// still takes a thousand of them before it is flushed, and a library being
// built holds at most two of them (RocksDB's own is 64 MiB, and 8 MiB was
// half the memory of a library of ten thousand items).
constexpr std::size_t MEMTABLE_BYTES = 2 << 20;
// The log, a flush and a compaction each write through a buffer that RocksDB
// lets grow to 1 MiB, there beside the memtables; 256 KiB still writes a
// 2 MiB table in eight calls.
constexpr std::size_t FILE_WRITE_BUFFER_BYTES = 256 << 10;

// Keeps RocksDB's own status text, e.g. an IOError's, as the Storage message clients see.
DatabaseError storage_error(const rocksdb::Status& status) {
  return DatabaseError{DatabaseError::Storage{status.ToString()}};
}

// Lifts a JSON failure into the Serialization kind and passes a success value through as it is.
template <class T>
DbResult<T> from_json_result(std::expected<T, models::JsonError> result) {
  if (!result) return std::unexpected(DatabaseError{DatabaseError::Serialization{std::move(result.error())}});
  return std::move(*result);
}

// What a record kind needs from the gateway: its key and its JSON both ways.
// An asset path that is not UTF-8 is refused rather than stored as a row that
// could never be read back.
DbResult<std::string> serialize(const models::Asset& asset) { return from_json_result(models::serialize_asset(asset)); }
// These three kinds have no failure path here: their JSON text becomes the success value directly.
DbResult<std::string> serialize(const models::Reference& r) { return models::to_json(r); }
DbResult<std::string> serialize(const models::Snapshot& s) { return models::to_json(s); }
DbResult<std::string> serialize(const models::Transformation& t) { return models::to_json(t); }

// Row keys come from the record's own fields, so a well-placed row sits under the key these give;
// report_all checks stored rows against them.
std::string key_of(const models::Asset& asset) { return asset_key(asset.key); }
std::string key_of(const models::Reference& reference) { return reference_key(reference.key); }
// A snapshot has no uuid of its own: its row is keyed by the asset and transformation it belongs
// to.
std::string key_of(const models::Snapshot& snapshot) {
  return snapshot_key({snapshot.asset_uuid, snapshot.transformation_uuid});
}
std::string key_of(const models::Transformation& t) { return transformation_key(t.key); }

// Only the four specializations below have bodies, so parsing any other kind fails to link.
template <class T>
DbResult<T> parse(std::string_view json);
template <>
DbResult<models::Asset> parse(std::string_view json) {
  return from_json_result(models::parse_asset(json));
}
template <>
DbResult<models::Reference> parse(std::string_view json) {
  return from_json_result(models::parse_reference(json));
}
template <>
DbResult<models::Snapshot> parse(std::string_view json) {
  return from_json_result(models::parse_snapshot(json));
}
template <>
DbResult<models::Transformation> parse(std::string_view json) {
  return from_json_result(models::parse_transformation(json));
}

// A record is read on its own once or twice in its life (as its render is
// taken, as its outcome is stored): keeping the block it came from would let
// a queue of renders fill the block cache with rows read once. The block is
// read again from the system's page cache instead.
rocksdb::ReadOptions point_read_options() {
  rocksdb::ReadOptions options;
  options.fill_cache = false;
  return options;
}

// A missing row is an empty optional, not an error. A row that is present but fails to parse is a
// Serialization error. Unlike the scans, this does not check the key for UTF-8.
template <class T>
DbResult<std::optional<T>> read_one(rocksdb::DB& database, const std::string& key) {
  std::string value;
  const rocksdb::Status status = database.Get(point_read_options(), key, &value);
  if (status.IsNotFound()) return std::optional<T>();
  if (!status.ok()) {
    // Reported on the spot as well, bypassing the logger, so a failing store
    // leaves a trace even when the caller drops the error.
    log::write_plain_line(log::Level::Error, fmt::format("Error reading from RocksDB: {}", status.ToString()));
    return std::unexpected(storage_error(status));
  }
  auto record = parse<T>(value);
  if (!record) return std::unexpected(std::move(record.error()));
  return std::optional<T>(std::move(*record));
}

// Keeps the order of the keys, with an empty optional for each missing row. The first storage or
// parse error ends the read and drops what was read so far.
template <class T>
DbResult<std::vector<std::optional<T>>> read_many(rocksdb::DB& database, const std::vector<std::string>& keys) {
  std::vector<std::optional<T>> records;
  records.reserve(keys.size());
  for (const std::string& key : keys) {
    auto record = read_one<T>(database, key);
    if (!record) return std::unexpected(std::move(record.error()));
    records.push_back(std::move(*record));
  }
  return records;
}

// The rows of one kind, read from its range of keys.
template <class T>
DbResult<std::vector<T>> scan_range(rocksdb::DB& database, std::string_view type_path) {
  std::vector<T> kept;
  std::unique_ptr<rocksdb::Iterator> it(database.NewIterator(rocksdb::ReadOptions()));
  for (it->Seek(rocksdb::Slice(type_path.data(), type_path.size())); it->Valid(); it->Next()) {
    const rocksdb::Slice key = it->key();
    const std::string_view key_text(key.data(), key.size());
    if (!key_text.starts_with(type_path)) break;
    if (auto bad = text::check_utf8(key_text)) return std::unexpected(DatabaseError{DatabaseError::InvalidKey{*bad}});
    const rocksdb::Slice value = it->value();
    auto record = parse<T>(std::string_view(value.data(), value.size()));
    if (!record) return std::unexpected(std::move(record.error()));
    kept.push_back(std::move(*record));
  }
  // Valid() turns false both at the end and on an error, so the iterator's status tells them apart
  // after the loop.
  if (!it->status().ok()) return std::unexpected(storage_error(it->status()));
  return kept;
}

// Stages the record's row in the batch without writing it; a record that fails to serialize leaves
// the batch unchanged.
template <class T>
DbResult<void> batch_put(rocksdb::WriteBatch& batch, const T& record) {
  auto json = serialize(record);
  if (!json) return std::unexpected(std::move(json.error()));
  const rocksdb::Status status = batch.Put(key_of(record), *json);
  if (!status.ok()) return std::unexpected(storage_error(status));
  return {};
}

// Visits every row in key order. Each key must be UTF-8, whatever its kind;
// only the rows whose key starts with `type_path` have their value parsed, so
// the cost of the other kinds is the key check alone.
template <class T, class Keep>
DbResult<std::vector<T>> scan(rocksdb::DB& database, std::string_view type_path, Keep keep) {
  std::vector<T> kept;
  std::unique_ptr<rocksdb::Iterator> it(database.NewIterator(rocksdb::ReadOptions()));
  for (it->SeekToFirst(); it->Valid(); it->Next()) {
    const rocksdb::Slice key = it->key();
    const std::string_view key_text(key.data(), key.size());
    if (auto bad = text::check_utf8(key_text)) return std::unexpected(DatabaseError{DatabaseError::InvalidKey{*bad}});
    if (!key_text.starts_with(type_path)) continue;
    const rocksdb::Slice value = it->value();
    auto record = parse<T>(std::string_view(value.data(), value.size()));
    if (!record) return std::unexpected(std::move(record.error()));
    // keep sees only parsed records, so a row that fails to parse is an error even where keep
    // would have dropped it.
    if (keep(*record)) kept.push_back(std::move(*record));
  }
  if (!it->status().ok()) return std::unexpected(storage_error(it->status()));
  return kept;
}

// The filter of the plain listings: every parsed row of the kind is kept.
constexpr auto keep_all = [](const auto&) { return true; };

// Used for every opening of a library, read-only and writable alike. Each opening therefore gets a
// new block cache of BLOCK_CACHE_BYTES and a log in the folder, and only errors reach that log.
rocksdb::Options database_options(const std::filesystem::path& folder) {
  rocksdb::Options options;
  options.create_if_missing = true;
  options.info_log_level = rocksdb::InfoLogLevel::ERROR_LEVEL;
  options.write_buffer_size = MEMTABLE_BYTES;
  // With MEMTABLE_BYTES each, two memtables hold at most 4 MiB of unflushed writes.
  options.max_write_buffer_number = 2;
  options.writable_file_max_buffer_size = FILE_WRITE_BUFFER_BYTES;
  rocksdb::BlockBasedTableOptions table;
  table.block_cache = rocksdb::NewLRUCache(BLOCK_CACHE_BYTES);
  options.table_factory.reset(rocksdb::NewBlockBasedTableFactory(table));
  options.info_log = make_rocksdb_log(folder);
  return options;
}

template <class Set>
std::vector<models::Uuid> to_vector(const Set& set) {
  return {set.begin(), set.end()};
}

}  // namespace

// Takes ownership of an open instance. path_ is kept so the same folder can be reopened read-only
// or for writing.
Gateway::Gateway(std::unique_ptr<rocksdb::DB> database, std::filesystem::path path)
    : database_(std::move(database)), path_(std::move(path)) {}
Gateway::Gateway(Gateway&&) noexcept = default;
Gateway& Gateway::operator=(Gateway&&) noexcept = default;
Gateway::~Gateway() = default;

// When no instance is held, as after a failed reopen, reading fails with the refusal's message as
// its Storage text.
DbResult<rocksdb::DB*> Gateway::readable() {
  if (!database_) return std::unexpected(DatabaseError{DatabaseError::Storage{write_refusal_.value_or("")}});
  return database_.get();
}

// Logs a failure the way read_one logs a failed Get, so point reads leave the same trace whether
// the store or the missing instance failed them. readable only returns Storage errors, so the
// std::get holds.
DbResult<rocksdb::DB*> Gateway::readable_for_point_read() {
  auto database = readable();
  if (!database) {
    log::write_plain_line(log::Level::Error,
                          fmt::format("Error reading from RocksDB: {}",
                                      std::get<DatabaseError::Storage>(database.error().value).message));
  }
  return database;
}

// A refusal wins even while a read-only instance is open, so no write reaches RocksDB until
// reopen_after_failure clears it.
DbResult<rocksdb::DB*> Gateway::writable() {
  if (write_refusal_) return std::unexpected(DatabaseError{DatabaseError::Storage{*write_refusal_}});
  return readable();
}

void Gateway::refuse_writes(std::string message) {
  write_refusal_ = std::move(message);
  // RocksDB must see no other write on this instance, not even one of its own
  // recovery once the disk has room again: closed at once, it is read from
  // read-only until the owner has it reopened.
  reopen_read_only();
}

// If the read-only open fails too, no instance is held and every read returns the refusal message
// through readable.
void Gateway::reopen_read_only() {
  if (database_) {
    // The status of closing a database whose log has failed says only that;
    // what it had acknowledged is in its log already.
    (void)database_->Close();
    database_.reset();
  }
  rocksdb::DB* raw = nullptr;
  const rocksdb::Status status = rocksdb::DB::OpenForReadOnly(database_options(path_), path_.string(), &raw);
  database_.reset(raw);
  // Whatever pointer came back, a failed open leaves no instance.
  if (!status.ok()) database_.reset();
}

// With no observer set, writes are reported to no one.
void Gateway::report(const models::Asset& asset) {
  if (observer_) observer_->asset_written(asset);
}
void Gateway::report(const models::Reference& reference) {
  if (observer_) observer_->reference_written(reference);
}
void Gateway::report(const models::Snapshot& snapshot) {
  if (observer_) observer_->snapshot_written(snapshot);
}

// Serializes before touching the store, so a record that cannot serialize fails without refusing
// later writes. A failed Put refuses them and drops the instance to read-only. The observer hears
// of the record only after RocksDB accepted it.
template <class T>
DbResult<void> Gateway::put(const T& record) {
  auto json = serialize(record);
  if (!json) return std::unexpected(std::move(json.error()));
  auto database = writable();
  if (!database) return std::unexpected(std::move(database.error()));
  const rocksdb::Status status = (*database)->Put(rocksdb::WriteOptions(), key_of(record), *json);
  if (!status.ok()) {
    refuse_writes(status.ToString());
    return std::unexpected(storage_error(status));
  }
  report(record);
  return {};
}

// A failed batch refuses all later writes just as a failed Put does. Reporting the batch's records
// is left to the caller.
DbResult<void> Gateway::write(rocksdb::WriteBatch& batch) {
  auto database = writable();
  if (!database) return std::unexpected(std::move(database.error()));
  const rocksdb::Status status = (*database)->Write(rocksdb::WriteOptions(), &batch);
  if (!status.ok()) {
    refuse_writes(status.ToString());
    return std::unexpected(storage_error(status));
  }
  return {};
}

// Returns true at once when writes were never refused. Otherwise it tries a writable open; on
// success the refusal is cleared, and recovery is logged only if the failure had been. On failure
// the new error becomes the refusal, is logged once until a reopen succeeds, and the library goes
// back to read-only.
bool Gateway::reopen_after_failure() {
  if (!write_refusal_) return true;
  if (database_) {
    (void)database_->Close();
    database_.reset();
  }
  rocksdb::DB* raw = nullptr;
  const rocksdb::Status status = rocksdb::DB::Open(database_options(path_), path_.string(), &raw);
  database_.reset(raw);
  if (status.ok() && database_) {
    write_refusal_.reset();
    if (reopen_failed_logged_) {
      log::info(LOG_TARGET, "Database open for writing again: {}", path_.string());
    }
    reopen_failed_logged_ = false;
    return true;
  }
  database_.reset();
  // An ok status with no instance gets the same text open_database gives that case.
  write_refusal_ = status.ok() ? "Could not initialize database." : status.ToString();
  if (!reopen_failed_logged_) {
    log::error(LOG_TARGET, "Can't reopen the database for writing after a failed write: {}", *write_refusal_);
    reopen_failed_logged_ = true;
  }
  // Reading needs no room on the disk: the library stays readable meanwhile.
  reopen_read_only();
  return false;
}

// Point reads go through readable_for_point_read, so a missing instance is logged as well as
// returned.
DbResult<std::optional<models::Asset>> Gateway::get_asset(const models::Uuid& key) {
  auto database = readable_for_point_read();
  if (!database) return std::unexpected(std::move(database.error()));
  return read_one<models::Asset>(**database, asset_key(key));
}

DbResult<std::optional<models::Reference>> Gateway::get_reference(const models::Uuid& key) {
  auto database = readable_for_point_read();
  if (!database) return std::unexpected(std::move(database.error()));
  return read_one<models::Reference>(**database, reference_key(key));
}

DbResult<std::optional<models::Snapshot>> Gateway::get_snapshot(const models::Uuid& asset_uuid,
                                                                const models::Uuid& transformation_uuid) {
  auto database = readable_for_point_read();
  if (!database) return std::unexpected(std::move(database.error()));
  return read_one<models::Snapshot>(**database, snapshot_key({asset_uuid, transformation_uuid}));
}

// An empty list returns at once, so it succeeds even with no instance open.
DbResult<std::vector<std::optional<models::Reference>>> Gateway::get_references(const std::vector<models::Uuid>& keys) {
  if (keys.empty()) return std::vector<std::optional<models::Reference>>();
  auto database = readable_for_point_read();
  if (!database) return std::unexpected(std::move(database.error()));
  std::vector<std::string> texts;
  texts.reserve(keys.size());
  for (const auto& key : keys) texts.push_back(reference_key(key));
  return read_many<models::Reference>(**database, texts);
}

DbResult<std::vector<std::optional<models::Transformation>>> Gateway::get_transformations(
    const std::vector<models::Uuid>& keys) {
  if (keys.empty()) return std::vector<std::optional<models::Transformation>>();
  auto database = readable_for_point_read();
  if (!database) return std::unexpected(std::move(database.error()));
  std::vector<std::string> texts;
  texts.reserve(keys.size());
  for (const auto& key : keys) texts.push_back(transformation_key(key));
  return read_many<models::Transformation>(**database, texts);
}

DbResult<void> Gateway::put_asset(const models::Asset& asset) { return put(asset); }
DbResult<void> Gateway::put_reference(const models::Reference& reference) { return put(reference); }
DbResult<void> Gateway::put_snapshot(const models::Snapshot& snapshot) { return put(snapshot); }
DbResult<void> Gateway::put_transformation(const models::Transformation& transformation) { return put(transformation); }

// Listings walk every row through scan, so one key that is not UTF-8, of any kind, fails each
// listing with InvalidKey.
DbResult<std::vector<models::Reference>> Gateway::list_references() {
  auto database = readable();
  if (!database) return std::unexpected(std::move(database.error()));
  return scan<models::Reference>(**database, REFERENCE_TYPE_PATH, keep_all);
}

DbResult<std::vector<models::Asset>> Gateway::list_assets() {
  auto database = readable();
  if (!database) return std::unexpected(std::move(database.error()));
  return scan<models::Asset>(**database, ASSET_TYPE_PATH, keep_all);
}

DbResult<std::vector<models::Snapshot>> Gateway::list_snapshots() {
  auto database = readable();
  if (!database) return std::unexpected(std::move(database.error()));
  return scan<models::Snapshot>(**database, SNAPSHOT_TYPE_PATH, keep_all);
}

// Filters after parsing: every snapshot row is parsed, and only those not Finished are kept.
DbResult<std::vector<models::Snapshot>> Gateway::list_unfinished_snapshots() {
  auto database = readable();
  if (!database) return std::unexpected(std::move(database.error()));
  return scan<models::Snapshot>(**database, SNAPSHOT_TYPE_PATH, [](const models::Snapshot& snapshot) {
    return snapshot.state != models::SnapshotState::Finished;
  });
}

// A full scan of the references, keeping those whose asset is in the set. An empty set lists
// nothing but still checks every key.
DbResult<std::vector<models::Reference>> Gateway::list_references_of_assets(const UuidSet& assets) {
  auto database = readable();
  if (!database) return std::unexpected(std::move(database.error()));
  return scan<models::Reference>(**database, REFERENCE_TYPE_PATH,
                                 [&](const models::Reference& r) { return assets.contains(r.asset_uuid); });
}

DbResult<std::vector<models::Reference>> Gateway::list_references_of_pair(const models::Uuid& asset_uuid,
                                                                          const models::Uuid& transformation_uuid) {
  auto database = readable();
  if (!database) return std::unexpected(std::move(database.error()));
  return scan<models::Reference>(**database, REFERENCE_TYPE_PATH, [&](const models::Reference& r) {
    return r.asset_uuid == asset_uuid && r.transformation_uuid == transformation_uuid;
  });
}

// Matches on the whole pair, so a reference to the right asset under another transformation is
// left out.
DbResult<std::vector<models::Reference>> Gateway::list_references_of_pairs(const SnapshotPairSet& pairs) {
  auto database = readable();
  if (!database) return std::unexpected(std::move(database.error()));
  return scan<models::Reference>(**database, REFERENCE_TYPE_PATH, [&](const models::Reference& r) {
    return pairs.contains(SnapshotPair{r.asset_uuid, r.transformation_uuid});
  });
}

// These listings read only their kind's range and miss bad keys of other kinds, as explained at
// scan_range.
DbResult<std::vector<models::Asset>> Gateway::list_assets_in_range() {
  auto database = readable();
  if (!database) return std::unexpected(std::move(database.error()));
  return scan_range<models::Asset>(**database, ASSET_TYPE_PATH);
}

DbResult<std::vector<models::Snapshot>> Gateway::list_snapshots_in_range() {
  auto database = readable();
  if (!database) return std::unexpected(std::move(database.error()));
  return scan_range<models::Snapshot>(**database, SNAPSHOT_TYPE_PATH);
}

// Reads only the rows under this asset's snapshot prefix, with no UTF-8 check on their keys.
DbResult<std::vector<models::Snapshot>> Gateway::list_snapshots_of_asset(const models::Uuid& asset) {
  auto database = readable();
  if (!database) return std::unexpected(std::move(database.error()));
  // Every snapshot key of the asset begins with the type path, ":", the
  // asset's uuid and "-".
  const std::string first = snapshot_key({asset, models::Uuid::nil()});
  // The nil pair's key ends in the nil uuid's text, so dropping its last UUID_TEXT_LENGTH
  // characters leaves the asset's prefix.
  const std::string_view prefix(first.data(), first.size() - models::UUID_TEXT_LENGTH);
  std::vector<models::Snapshot> kept;
  std::unique_ptr<rocksdb::Iterator> it((*database)->NewIterator(rocksdb::ReadOptions()));
  for (it->Seek(prefix); it->Valid(); it->Next()) {
    const rocksdb::Slice key = it->key();
    if (!std::string_view(key.data(), key.size()).starts_with(prefix)) break;
    const rocksdb::Slice value = it->value();
    auto record = parse<models::Snapshot>(std::string_view(value.data(), value.size()));
    if (!record) return std::unexpected(std::move(record.error()));
    // A row under this prefix whose record names another asset is skipped, not reported as an
    // error.
    if (record->asset_uuid == asset) kept.push_back(std::move(*record));
  }
  if (!it->status().ok()) return std::unexpected(storage_error(it->status()));
  return kept;
}

// Replays every stored asset, reference and snapshot to observer in key order. A row whose key is
// not the one its record gives is not reported and makes the result false. A non-UTF-8 key, a row
// that fails to parse or an iterator error ends the replay with that error. Rows under none of the
// three prefixes are only key-checked.
DbResult<bool> Gateway::report_all(RecordObserver& observer) {
  auto database = readable();
  if (!database) return std::unexpected(std::move(database.error()));
  std::unique_ptr<rocksdb::Iterator> it((*database)->NewIterator(rocksdb::ReadOptions()));
  bool every_key_fits = true;
  // Reads one row as a record of its kind and checks that it sits under the
  // key the record gives.
  const auto read = [&]<class T>(std::string_view key, const rocksdb::Slice& value,
                                 std::type_identity<T>) -> DbResult<std::optional<T>> {
    auto record = parse<T>(std::string_view(value.data(), value.size()));
    if (!record) return std::unexpected(std::move(record.error()));
    // E.g. an asset whose record names uuid_of(0x66) but is stored under the asset prefix followed
    // by "X" fails this comparison.
    if (key != key_of(*record)) {
      every_key_fits = false;
      return std::optional<T>();
    }
    return std::optional<T>(std::move(*record));
  };
  for (it->SeekToFirst(); it->Valid(); it->Next()) {
    const rocksdb::Slice slice = it->key();
    const std::string_view key(slice.data(), slice.size());
    if (auto bad = text::check_utf8(key)) return std::unexpected(DatabaseError{DatabaseError::InvalidKey{*bad}});
    if (key.starts_with(ASSET_TYPE_PATH)) {
      auto asset = read(key, it->value(), std::type_identity<models::Asset>());
      if (!asset) return std::unexpected(std::move(asset.error()));
      if (const auto& stored = *asset) observer.asset_written(*stored);
    } else if (key.starts_with(REFERENCE_TYPE_PATH)) {
      auto reference = read(key, it->value(), std::type_identity<models::Reference>());
      if (!reference) return std::unexpected(std::move(reference.error()));
      if (const auto& stored = *reference) observer.reference_written(*stored);
    } else if (key.starts_with(SNAPSHOT_TYPE_PATH)) {
      auto snapshot = read(key, it->value(), std::type_identity<models::Snapshot>());
      if (!snapshot) return std::unexpected(std::move(snapshot.error()));
      if (const auto& stored = *snapshot) observer.snapshot_written(*stored);
    }
  }
  if (!it->status().ok()) return std::unexpected(storage_error(it->status()));
  return every_key_fits;
}

// The batch_put_* helpers only stage a row; nothing is written or reported until the batch goes
// through write.
DbResult<void> Gateway::batch_put_asset(rocksdb::WriteBatch& batch, const models::Asset& asset) {
  return batch_put(batch, asset);
}

DbResult<void> Gateway::batch_put_snapshot(rocksdb::WriteBatch& batch, const models::Snapshot& snapshot) {
  return batch_put(batch, snapshot);
}

DbResult<void> Gateway::batch_put_transformation(rocksdb::WriteBatch& batch,
                                                 const models::Transformation& transformation) {
  return batch_put(batch, transformation);
}

// The result is dropped: a failed write still refuses all later writes through write.
void Gateway::write_touches(rocksdb::WriteBatch& batch) { (void)write(batch); }

// Writes up to a few records in one batch, joined to the caller's head batch when one is given.
// Null records are skipped, and records are reported in argument order after the write.
template <class... Records>
DbResult<void> Gateway::save(rocksdb::WriteBatch* head, const Records*... records) {
  rocksdb::WriteBatch own;
  rocksdb::WriteBatch& batch = head != nullptr ? *head : own;
  // Serialized first, so that a record that cannot be leaves the batch as it
  // was: the head's touches are written without it.
  std::vector<std::pair<std::string, std::string>> rows;
  rows.reserve(sizeof...(records));
  std::optional<DatabaseError> refused;
  const auto add = [&](const auto* record) {
    if (record == nullptr || refused) return;
    auto json = serialize(*record);
    if (!json) {
      refused = std::move(json.error());
      return;
    }
    rows.emplace_back(key_of(*record), std::move(*json));
  };
  (add(records), ...);
  if (refused) {
    // The head's pending rows are still written when serialization fails, and only when it holds
    // any. That write's own result is dropped in favour of the serialization error.
    if (head != nullptr && head->Count() > 0) (void)write(*head);
    return std::unexpected(std::move(*refused));
  }
  for (const auto& [key, json] : rows) {
    const rocksdb::Status status = batch.Put(key, json);
    // A failed Put returns before anything is written.
    if (!status.ok()) return std::unexpected(storage_error(status));
  }
  if (auto written = write(batch); !written) return written;
  const auto tell = [&](const auto* record) {
    if (record != nullptr) report(*record);
  };
  (tell(records), ...);
  return {};
}

// Stamps date_modified on each snapshot in the caller's vector, stages them with the head's rows
// and writes them all in one batch. Each is reported after the write, in vector order.
DbResult<void> Gateway::save_snapshots(std::vector<models::Snapshot>& snapshots, rocksdb::WriteBatch* head) {
  rocksdb::WriteBatch own;
  rocksdb::WriteBatch& batch = head != nullptr ? *head : own;
  for (models::Snapshot& snapshot : snapshots) {
    snapshot.date_modified = models::timestamp_now();
    // A snapshot always serializes.
    if (auto added = batch_put_snapshot(batch, snapshot); !added) return added;
  }
  if (auto written = write(batch); !written) return written;
  for (const models::Snapshot& snapshot : snapshots) report(snapshot);
  return {};
}

// Both records are stamped before saving. The asset is optional and is cast so save sees an Asset
// pointer even when it is null.
DbResult<void> Gateway::save_snapshot_and_asset(models::Snapshot& snapshot, models::Asset* asset,
                                                rocksdb::WriteBatch* head) {
  snapshot.date_modified = models::timestamp_now();
  if (asset != nullptr) asset->date_modified = models::timestamp_now();
  return save(head, &snapshot, static_cast<const models::Asset*>(asset));
}

// The asset and the snapshot are written only when their flags say they were created; the
// reference is always written, and all of them go in one batch.
DbResult<void> Gateway::save_new_reference(bool asset_created, const models::Asset& asset, bool snapshot_created,
                                           const models::Snapshot& snapshot, const models::Reference& reference,
                                           rocksdb::WriteBatch* head) {
  return save(head, asset_created ? &asset : nullptr, snapshot_created ? &snapshot : nullptr, &reference);
}

DbResult<void> Gateway::delete_records(const UuidSet& references, const SnapshotPairSet& snapshots,
                                       const UuidSet& transformations) {
  return delete_records_and_assets(references, snapshots, transformations, UuidSet());
}

// Deletes every listed row in one batch, so either all go or none do. A RocksDB Delete of a
// missing key is not an error, so absent rows need no check. After the write the observer hears of
// deleted references, snapshots and assets; transformations are not reported.
DbResult<void> Gateway::delete_records_and_assets(const UuidSet& references, const SnapshotPairSet& snapshots,
                                                  const UuidSet& transformations, const UuidSet& assets) {
  rocksdb::WriteBatch batch;
  for (const auto& uuid : references) batch.Delete(reference_key(uuid));
  for (const auto& pair : snapshots) batch.Delete(snapshot_key(pair));
  for (const auto& uuid : transformations) batch.Delete(transformation_key(uuid));
  for (const auto& uuid : assets) batch.Delete(asset_key(uuid));
  if (auto written = write(batch); !written) return written;
  if (observer_) {
    for (const auto& uuid : references) observer_->reference_deleted(uuid);
    for (const auto& pair : snapshots) observer_->snapshot_deleted(pair);
    for (const auto& uuid : assets) observer_->asset_deleted(uuid);
  }
  return {};
}

// Uses the folder simplified as open_database simplifies it, so the LOCK path in the text is the
// one Open would name; EAGAIN's strerror gives the reason.
DatabaseError database_in_use(const std::filesystem::path& folder) {
  // RocksDB's own wording for a lock that another process holds.
  const auto lock = paths::simplify_path(folder) / "LOCK";
  return DatabaseError{DatabaseError::Storage{
      rocksdb::Status::IOError("While lock file: " + lock.string(), std::strerror(EAGAIN)).ToString()}};
}

// Simplifies the path first and keeps it, so later reopens use the same folder. An ok status with
// no instance still fails, with "Could not initialize database.".
DbResult<Gateway> open_database(std::filesystem::path path) {
  path = paths::simplify_path(path);
  log::debug(LOG_TARGET, "Opening db: {}", path.string());

  std::error_code error;
  // create_directories reports no error when the folder already exists, so only a real failure
  // stops the opening.
  std::filesystem::create_directories(path, error);
  if (error) {
    // The error that follows says what failed, not where.
    log::error(LOG_TARGET, "Cannot create the database folder {}: {}", diag::debug_path(path), error.message());
    return std::unexpected(DatabaseError{
        DatabaseError::Storage{fmt::format("Failed to create RocksDB directory: `{}`.", diag::os_error_debug(error))}});
  }
  const rocksdb::Options options = database_options(path);

  rocksdb::DB* raw = nullptr;
  const rocksdb::Status status = rocksdb::DB::Open(options, path.string(), &raw);
  std::unique_ptr<rocksdb::DB> database(raw);
  if (!status.ok()) return std::unexpected(storage_error(status));
  if (!database) return std::unexpected(DatabaseError{DatabaseError::Storage{"Could not initialize database."}});
  return Gateway(std::move(database), std::move(path));
}

}  // namespace tessary::db
