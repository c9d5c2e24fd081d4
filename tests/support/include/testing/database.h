#pragma once
// Shared by the database tests: a temporary folder removed at the end of the
// test and a gateway opened in it; the records to put there come from
// sample_records.h.

#include <gtest/gtest.h>
#include <rocksdb/db.h>

#include <memory>
#include <optional>
#include <string>

#include "tessary/db/database.h"
#include "tessary/db/gateway.h"
#include "tessary/db/keys.h"
#include "tessary/db/models/model.h"
#include "testing/sample_records.h"
#include "testing/temp_folder.h"

namespace tessary::db::testing {

using tessary::testing::TempFolder;

// Raw access to the store under a test, past the gateway's typed calls.
class StoreTest : public ::testing::Test {
 protected:
  virtual Gateway& store() = 0;

  void put_raw(const std::string& key, const std::string& value) {
    ASSERT_TRUE(store().raw().Put(rocksdb::WriteOptions(), key, value).ok());
  }
  std::optional<std::string> get_raw(const std::string& key) {
    std::string value;
    if (!store().raw().Get(rocksdb::ReadOptions(), key, &value).ok()) return std::nullopt;
    return value;
  }
  std::size_t row_count() {
    std::unique_ptr<rocksdb::Iterator> it(store().raw().NewIterator(rocksdb::ReadOptions()));
    std::size_t rows = 0;
    for (it->SeekToFirst(); it->Valid(); it->Next()) ++rows;
    return rows;
  }

  Gateway open() {
    auto gateway = open_database(dir_.path() / "Database");
    if (!gateway) throw std::runtime_error(to_string(gateway.error()));
    return std::move(*gateway);
  }

  TempFolder dir_{"db-test"};
};

// A gateway on a fresh database in its own temporary folder.
class GatewayTest : public StoreTest {
 protected:
  GatewayTest() : gateway_(open()) {}
  Gateway& store() override { return gateway_; }

  Gateway gateway_;
};

// A database (gateway and library index) on a fresh store; `gateway_` is its
// gateway. Rows put raw are there as if the library had been opened with
// them: the index is built again.
class DatabaseTest : public StoreTest {
 protected:
  explicit DatabaseTest(Lookups lookups = Lookups::Indexed) : lookups_(lookups), database_(open(), lookups) {}
  Gateway& store() override { return gateway_; }

  void put_raw(const std::string& key, const std::string& value) {
    StoreTest::put_raw(key, value);
    reopen();
  }
  // Builds the database again on its open store, as an opening does.
  void reopen() { database_ = Database(std::move(database_.gateway()), lookups_); }

  Lookups lookups_;
  Database database_;
  Gateway& gateway_ = database_.gateway();
};

}  // namespace tessary::db::testing
