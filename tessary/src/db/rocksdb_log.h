#pragma once
// RocksDB's own information log of one database: the lines at or above the
// error level, appended to the file "LOG" in the database folder.
//
// It stands in for RocksDB's file logger, which after one failed write (a
// full disk) aborts the process on its next line in builds that keep
// RocksDB's assertions; a line this log cannot write is dropped instead.
// RocksDB calls it from any of its threads; each line is one append.

#include <rocksdb/env.h>

#include <cstdarg>
#include <filesystem>
#include <memory>

namespace tessary::db {

class RocksDbLog final : public rocksdb::Logger {
 public:
  // Opens (creating) "LOG" in `folder`; without it, lines are dropped.
  explicit RocksDbLog(const std::filesystem::path& folder);
  ~RocksDbLog() override;

  using rocksdb::Logger::Logv;
  void Logv(const char* format, va_list ap) override;
  void Logv(rocksdb::InfoLogLevel level, const char* format, va_list ap) override;

 private:
  int fd_ = -1;
};

std::shared_ptr<rocksdb::Logger> make_rocksdb_log(const std::filesystem::path& folder);

}  // namespace tessary::db
