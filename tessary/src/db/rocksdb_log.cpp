/*
 * Writes RocksDB log lines at the set level or above to an append-only file. Each line is prefixed
 * with a UTC timestamp to the microsecond and built in one stack buffer, so it goes out in a
 * single write call.
 */
#include "rocksdb_log.h"

#include <fcntl.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <string>

namespace tessary::db {

namespace {

constexpr std::size_t MAX_LINE = 4096;

}  // namespace

// The threshold starts at the error level, so info and warning lines are dropped. If open fails,
// `fd_` is -1 and every line is dropped.
RocksDbLog::RocksDbLog(const std::filesystem::path& folder)
    : rocksdb::Logger(rocksdb::InfoLogLevel::ERROR_LEVEL),
      fd_(::open((folder / "LOG").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644)) {}

RocksDbLog::~RocksDbLog() {
  if (fd_ >= 0) ::close(fd_);
}

void RocksDbLog::Logv(const char* format, va_list ap) { Logv(rocksdb::InfoLogLevel::INFO_LEVEL, format, ap); }

void RocksDbLog::Logv(rocksdb::InfoLogLevel level, const char* format, va_list ap) {
  if (level < GetInfoLogLevel() || fd_ < 0) return;
  timeval now{};
  ::gettimeofday(&now, nullptr);
  std::tm utc{};
  ::gmtime_r(&now.tv_sec, &utc);
  char line[MAX_LINE];
  const int stamp =
      std::snprintf(line, sizeof line, "%04d/%02d/%02d-%02d:%02d:%02d.%06ld ", utc.tm_year + 1900, utc.tm_mon + 1,
                    utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<long>(now.tv_usec));
  int length = stamp;
  // If the stamp failed or filled the buffer, the message is skipped. vsnprintf returns the
  // untruncated length, so `length` can exceed the buffer.
  if (length > 0 && static_cast<std::size_t>(length) < sizeof line) {
    const int text = std::vsnprintf(line + length, sizeof line - static_cast<std::size_t>(length), format, ap);
    if (text > 0) length += text;
  }
  // Clamped to leave one byte for the newline: a 5000-char line keeps its first 4095 bytes, then
  // '\n'.
  std::size_t size = std::min(static_cast<std::size_t>(std::max(length, 0)), sizeof line - 1);
  line[size++] = '\n';
  // A line that does not fit on the disk is lost; nothing else depends on it.
  (void)!::write(fd_, line, size);
}

std::shared_ptr<rocksdb::Logger> make_rocksdb_log(const std::filesystem::path& folder) {
  return std::make_shared<RocksDbLog>(folder);
}

}  // namespace tessary::db
