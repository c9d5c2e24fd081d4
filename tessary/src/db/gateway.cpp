#include "tessary/src/db/gateway.h"

#include <rocksdb/db.h>
#include <rocksdb/cache.h>
#include <rocksdb/options.h>
#include <rocksdb/table.h>
#include <rocksdb/write_batch.h>

#include <cerrno>
#include <cstdio>
#include <fmt/format.h>
#include <system_error>

#include "tessary/src/db/io_error_debug.h"
#include "tessary/src/log/log.h"
#include "tessary/src/paths/simplify.h"

namespace tessary::db {

namespace {

constexpr std::string_view LOG_TARGET = "tessary::db::gateway";
constexpr std::size_t BLOCK_CACHE_BYTES = 64 << 20;

DatabaseError storage_error(const rocksdb::Status& status) {
  return DatabaseError::storage(status.ToString());
}

template <class T>
DbResult<T> from_json_result(std::expected<T, models::JsonError> result) {
  if (!result) return std::unexpected(DatabaseError::serialization(std::move(result.error())));
  return std::move(*result);
}

// What a record kind needs from the gateway: its key and its JSON both ways.
// An asset path that is not UTF-8 is refused rather than stored as a row that
// could never be read back.
DbResult<std::string> serialize(const models::Asset& asset) {
  return from_json_result(models::serialize_asset(asset));
}
DbResult<std::string> serialize(const models::Reference& r) { return models::to_json(r); }
DbResult<std::string> serialize(const models::Snapshot& s) { return models::to_json(s); }
DbResult<std::string> serialize(const models::Transformation& t) { return models::to_json(t); }

std::string key_of(const models::Asset& asset) { return asset_key(asset.key); }
std::string key_of(const models::Reference& reference) { return reference_key(reference.key); }
std::string key_of(const models::Snapshot& snapshot) {
  return snapshot_key({snapshot.asset_uuid, snapshot.transformation_uuid});
}
std::string key_of(const models::Transformation& t) { return transformation_key(t.key); }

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

template <class T>
DbResult<std::optional<T>> read_one(rocksdb::DB& database, const std::string& key) {
  std::string value;
  const rocksdb::Status status = database.Get(rocksdb::ReadOptions(), key, &value);
  if (status.IsNotFound()) return std::optional<T>();
  if (!status.ok()) {
    // Reported on the spot as well, bypassing the logger, so a failing store
    // leaves a trace even when the caller drops the error.
    std::fprintf(stderr, "Error reading from RocksDB: %s\n", status.ToString().c_str());
    return std::unexpected(storage_error(status));
  }
  auto record = parse<T>(value);
  if (!record) return std::unexpected(std::move(record.error()));
  return std::optional<T>(std::move(*record));
}

template <class T>
DbResult<std::vector<std::optional<T>>> read_many(rocksdb::DB& database,
                                                  const std::vector<std::string>& keys) {
  std::vector<std::optional<T>> records;
  records.reserve(keys.size());
  for (const std::string& key : keys) {
    auto record = read_one<T>(database, key);
    if (!record) return std::unexpected(std::move(record.error()));
    records.push_back(std::move(*record));
  }
  return records;
}

template <class T>
DbResult<void> put_one(rocksdb::DB& database, const T& record) {
  auto json = serialize(record);
  if (!json) return std::unexpected(std::move(json.error()));
  const rocksdb::Status status = database.Put(rocksdb::WriteOptions(), key_of(record), *json);
  if (!status.ok()) return std::unexpected(storage_error(status));
  return {};
}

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
    if (auto bad = text::check_utf8(key_text)) return std::unexpected(DatabaseError::invalid_key(*bad));
    if (!key_text.starts_with(type_path)) continue;
    const rocksdb::Slice value = it->value();
    auto record = parse<T>(std::string_view(value.data(), value.size()));
    if (!record) return std::unexpected(std::move(record.error()));
    if (keep(*record)) kept.push_back(std::move(*record));
  }
  if (!it->status().ok()) return std::unexpected(storage_error(it->status()));
  return kept;
}

constexpr auto keep_all = [](const auto&) { return true; };

template <class Set>
std::vector<models::Uuid> to_vector(const Set& set) {
  return {set.begin(), set.end()};
}

}  // namespace

Gateway::Gateway(std::unique_ptr<rocksdb::DB> database) : database_(std::move(database)) {}
Gateway::Gateway(Gateway&&) noexcept = default;
Gateway& Gateway::operator=(Gateway&&) noexcept = default;
Gateway::~Gateway() = default;

DbResult<std::optional<models::Asset>> Gateway::get_asset(const models::Uuid& key) {
  return read_one<models::Asset>(*database_, asset_key(key));
}

DbResult<std::optional<models::Reference>> Gateway::get_reference(const models::Uuid& key) {
  return read_one<models::Reference>(*database_, reference_key(key));
}

DbResult<std::optional<models::Snapshot>> Gateway::get_snapshot(
    const models::Uuid& asset_uuid, const models::Uuid& transformation_uuid) {
  return read_one<models::Snapshot>(*database_, snapshot_key({asset_uuid, transformation_uuid}));
}

DbResult<std::vector<std::optional<models::Reference>>> Gateway::get_references(
    const std::vector<models::Uuid>& keys) {
  std::vector<std::string> texts;
  texts.reserve(keys.size());
  for (const auto& key : keys) texts.push_back(reference_key(key));
  return read_many<models::Reference>(*database_, texts);
}

DbResult<std::vector<std::optional<models::Transformation>>> Gateway::get_transformations(
    const std::vector<models::Uuid>& keys) {
  std::vector<std::string> texts;
  texts.reserve(keys.size());
  for (const auto& key : keys) texts.push_back(transformation_key(key));
  return read_many<models::Transformation>(*database_, texts);
}

DbResult<void> Gateway::put_asset(const models::Asset& asset) { return put_one(*database_, asset); }
DbResult<void> Gateway::put_reference(const models::Reference& reference) {
  return put_one(*database_, reference);
}
DbResult<void> Gateway::put_snapshot(const models::Snapshot& snapshot) {
  return put_one(*database_, snapshot);
}
DbResult<void> Gateway::put_transformation(const models::Transformation& transformation) {
  return put_one(*database_, transformation);
}

DbResult<std::vector<models::Reference>> Gateway::list_references() {
  return scan<models::Reference>(*database_, REFERENCE_TYPE_PATH, keep_all);
}

DbResult<std::vector<models::Asset>> Gateway::list_assets() {
  return scan<models::Asset>(*database_, ASSET_TYPE_PATH, keep_all);
}

DbResult<std::vector<models::Snapshot>> Gateway::list_snapshots() {
  return scan<models::Snapshot>(*database_, SNAPSHOT_TYPE_PATH, keep_all);
}

DbResult<std::vector<models::Reference>> Gateway::list_references_of_assets(
    const UuidSet& assets) {
  return scan<models::Reference>(*database_, REFERENCE_TYPE_PATH,
                                 [&](const models::Reference& r) {
                                   return assets.contains(r.asset_uuid);
                                 });
}

DbResult<std::vector<models::Reference>> Gateway::list_references_of_pair(
    const models::Uuid& asset_uuid, const models::Uuid& transformation_uuid) {
  return scan<models::Reference>(
      *database_, REFERENCE_TYPE_PATH, [&](const models::Reference& r) {
        return r.asset_uuid == asset_uuid && r.transformation_uuid == transformation_uuid;
      });
}

DbResult<std::vector<models::Reference>> Gateway::list_references_of_pairs(
    const SnapshotPairSet& pairs) {
  return scan<models::Reference>(
      *database_, REFERENCE_TYPE_PATH, [&](const models::Reference& r) {
        return pairs.contains(SnapshotPair{r.asset_uuid, r.transformation_uuid});
      });
}

DbResult<void> Gateway::batch_put_asset(rocksdb::WriteBatch& batch, const models::Asset& asset) {
  return batch_put(batch, asset);
}

DbResult<void> Gateway::batch_put_snapshot(rocksdb::WriteBatch& batch,
                                           const models::Snapshot& snapshot) {
  return batch_put(batch, snapshot);
}

DbResult<void> Gateway::write(rocksdb::WriteBatch& batch) {
  const rocksdb::Status status = database_->Write(rocksdb::WriteOptions(), &batch);
  if (!status.ok()) return std::unexpected(storage_error(status));
  return {};
}

DbResult<void> Gateway::save_snapshots(std::vector<models::Snapshot>& snapshots) {
  rocksdb::WriteBatch batch;
  for (models::Snapshot& snapshot : snapshots) {
    snapshot.date_modified = models::timestamp_now();
    if (auto added = batch_put_snapshot(batch, snapshot); !added) return added;
  }
  return write(batch);
}

DbResult<void> Gateway::save_snapshot_and_asset(models::Snapshot& snapshot, models::Asset* asset) {
  rocksdb::WriteBatch batch;
  snapshot.date_modified = models::timestamp_now();
  if (auto added = batch_put_snapshot(batch, snapshot); !added) return added;
  if (asset != nullptr) {
    asset->date_modified = models::timestamp_now();
    if (auto added = batch_put_asset(batch, *asset); !added) return added;
  }
  return write(batch);
}

DbResult<void> Gateway::save_new_reference(bool asset_created, const models::Asset& asset,
                                           bool snapshot_created,
                                           const models::Snapshot& snapshot,
                                           const models::Reference& reference) {
  rocksdb::WriteBatch batch;
  if (asset_created) {
    if (auto added = batch_put_asset(batch, asset); !added) return added;
  }
  if (snapshot_created) {
    if (auto added = batch_put_snapshot(batch, snapshot); !added) return added;
  }
  if (auto added = batch_put(batch, reference); !added) return added;
  return write(batch);
}

DbResult<void> Gateway::delete_records(const UuidSet& references,
                                       const SnapshotPairSet& snapshots,
                                       const UuidSet& transformations) {
  return delete_records_and_assets(references, snapshots, transformations, UuidSet());
}

DbResult<void> Gateway::delete_records_and_assets(const UuidSet& references,
                                                  const SnapshotPairSet& snapshots,
                                                  const UuidSet& transformations,
                                                  const UuidSet& assets) {
  rocksdb::WriteBatch batch;
  for (const auto& uuid : references) batch.Delete(reference_key(uuid));
  for (const auto& pair : snapshots) batch.Delete(snapshot_key(pair));
  for (const auto& uuid : transformations) batch.Delete(transformation_key(uuid));
  for (const auto& uuid : assets) batch.Delete(asset_key(uuid));
  return write(batch);
}

DbResult<Gateway> open_database(std::filesystem::path path) {
  path = paths::simplify_path(path);
  log::debug(LOG_TARGET, "Opening db: {}", path.string());

  rocksdb::Options options;
  options.create_if_missing = true;
  options.info_log_level = rocksdb::InfoLogLevel::ERROR_LEVEL;
  // Every request scans the whole key space; a block cache that holds a
  // library of some ten thousand items spares re-reading and decompressing
  // each block on every scan.
  rocksdb::BlockBasedTableOptions table;
  table.block_cache = rocksdb::NewLRUCache(BLOCK_CACHE_BYTES);
  options.table_factory.reset(rocksdb::NewBlockBasedTableFactory(table));

  std::error_code error;
  std::filesystem::create_directories(path, error);
  if (error) {
    return std::unexpected(DatabaseError::storage(
        fmt::format("Failed to create RocksDB directory: `{}`.", io_error_debug(error))));
  }

  rocksdb::DB* raw = nullptr;
  const rocksdb::Status status = rocksdb::DB::Open(options, path.string(), &raw);
  std::unique_ptr<rocksdb::DB> database(raw);
  if (!status.ok()) return std::unexpected(storage_error(status));
  if (!database) return std::unexpected(DatabaseError::storage("Could not initialize database."));
  return Gateway(std::move(database));
}

}  // namespace tessary::db
