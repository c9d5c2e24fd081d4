/*
 * Helpers for the database tests. TempDir makes a unique folder under the system temp directory
 * and deletes it with its contents when destroyed. The builders make UUIDs, assets, snapshots and
 * references with fixed defaults. GatewayTest opens a new database in its own TempDir for each
 * test and gives raw RocksDB access to put, get and count rows.
 */
#pragma once
// Shared by the database tests: a temporary folder removed at the end of the
// test, a gateway opened in it, and small record builders.

#include <gtest/gtest.h>
#include <rocksdb/db.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "tessary/src/db/gateway.h"
#include "tessary/src/db/keys.h"
#include "tessary/src/db/models/model.h"

namespace tessary::db::testing {

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "db_test_XXXXXX").string();
    // mkdtemp replaces the trailing XXXXXX in place, hence the mutable string.
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempDir() {
    // The error is ignored so the destructor never throws.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// All other bytes are zero, so uuid_of(0) has all sixteen bytes zero; uuid_of(3, 1) has first byte
// 1 and last byte 3.
inline models::Uuid uuid_of(std::uint8_t last, std::uint8_t first = 0) {
  models::Uuid::Bytes bytes{};
  bytes[0] = first;
  bytes[15] = last;
  return models::Uuid(bytes);
}

inline models::Asset asset_at(const models::Uuid& key, std::string url, std::uint64_t date = 100) {
  return models::Asset::create(key, std::move(url), date);
}

inline models::Snapshot default_snapshot(const models::Uuid& asset, std::uint64_t date = 100) {
  return models::Snapshot::create(asset, models::Uuid::nil(), date);
}

inline models::Reference reference_to(const models::Uuid& key, const models::Uuid& asset,
                                      const models::Uuid& transformation = models::Uuid::nil()) {
  return models::Reference{key, asset, transformation};
}

// A gateway on a fresh database in its own temporary folder.
class GatewayTest : public ::testing::Test {
 protected:
  // Members initialize in declaration order and `dir_` is declared first, so the folder exists
  // before open() runs and is removed only after the gateway is destroyed.
  GatewayTest() : gateway_(open()) {}

  Gateway open() {
    auto gateway = open_database(dir_.path() / "Database");
    // Throws with the database error's text, so a failed open stops the test before it runs.
    if (!gateway) throw std::runtime_error(display_database_error(gateway.error()));
    return std::move(*gateway);
  }

  void put_raw(const std::string& key, const std::string& value) {
    ASSERT_TRUE(gateway_.raw().Put(rocksdb::WriteOptions(), key, value).ok());
  }
  std::optional<std::string> get_raw(const std::string& key) {
    std::string value;
    // Any failed Get, not only a missing key, yields nullopt.
    if (!gateway_.raw().Get(rocksdb::ReadOptions(), key, &value).ok()) return std::nullopt;
    return value;
  }
  // Counts every key in the whole database, whatever the record kind.
  std::size_t row_count() {
    std::unique_ptr<rocksdb::Iterator> it(gateway_.raw().NewIterator(rocksdb::ReadOptions()));
    std::size_t rows = 0;
    for (it->SeekToFirst(); it->Valid(); it->Next()) ++rows;
    return rows;
  }

  TempDir dir_;
  Gateway gateway_;
};

}  // namespace tessary::db::testing
