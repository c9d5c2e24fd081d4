#include "iso_sample_tables.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace vxapi::detail {
namespace {

uint64_t big(std::span<const uint8_t> data, size_t at, size_t bytes) {
  uint64_t value = 0;
  for (size_t i = 0; i < bytes; ++i) value = value << 8 | data[at + i];
  return value;
}

// Calls `visit(type, body)` for each box laid in `data`, stopping at the
// first that does not fit.
template <typename Visit>
void each_box(std::span<const uint8_t> data, Visit visit) {
  size_t at = 0;
  while (data.size() - at >= 8) {
    uint64_t size = big(data, at, 4);
    size_t header = 8;
    if (size == 1) {
      if (data.size() - at < 16) return;
      size = big(data, at + 8, 8);
      header = 16;
    } else if (size == 0) {
      size = data.size() - at;
    }
    if (size < header || size > data.size() - at) return;
    visit(data.subspan(at + 4, 4), data.subspan(at + header, static_cast<size_t>(size) - header));
    at += static_cast<size_t>(size);
  }
}

bool is(std::span<const uint8_t> type, const char* name) { return std::memcmp(type.data(), name, 4) == 0; }

// Boxes on the way from "moov" to the sample tables.
bool leads_to_sample_tables(std::span<const uint8_t> type) {
  return is(type, "trak") || is(type, "mdia") || is(type, "minf") || is(type, "stbl");
}

void collect(std::span<const uint8_t> data, uint64_t& most) {
  each_box(data, [&](std::span<const uint8_t> type, std::span<const uint8_t> body) {
    if (leads_to_sample_tables(type)) {
      collect(body, most);
    } else if ((is(type, "stsz") || is(type, "stz2")) && body.size() >= 12) {
      // Version and flags, a size (or field size) word, then the count.
      most = std::max(most, big(body, 8, 4));
    }
  });
}

bool read_at(int fd, uint64_t offset, std::span<uint8_t> into) {
  size_t done = 0;
  while (done < into.size()) {
    const ssize_t got = ::pread(fd, into.data() + done, into.size() - done, static_cast<off_t>(offset + done));
    if (got <= 0) return false;
    done += static_cast<size_t>(got);
  }
  return true;
}

struct FileCloser {
  int fd;
  ~FileCloser() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

uint64_t most_samples_claimed(std::span<const uint8_t> moov_body) {
  uint64_t most = 0;
  collect(moov_body, most);
  return most;
}

std::optional<uint64_t> most_samples_claimed_in_file(const std::string& path, uint64_t max_moov_bytes) {
  const FileCloser file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (file.fd < 0) return std::nullopt;
  const off_t end = ::lseek(file.fd, 0, SEEK_END);
  if (end < 0) return std::nullopt;
  const auto file_size = static_cast<uint64_t>(end);
  // The top-level boxes, a header at a time: the "moov" box may follow
  // gigabytes of media data.
  uint64_t at = 0;
  bool first = true;
  while (file_size - at >= 8) {
    uint8_t header[16];
    if (!read_at(file.fd, at, {header, 8})) return std::nullopt;
    uint64_t size = big(header, 0, 4);
    uint64_t header_size = 8;
    if (size == 1) {
      if (file_size - at < 16 || !read_at(file.fd, at + 8, {header + 8, 8})) return std::nullopt;
      size = big(header, 8, 8);
      header_size = 16;
    } else if (size == 0) {
      size = file_size - at;
    }
    if (size < header_size || size > file_size - at) return std::nullopt;
    const std::span<const uint8_t> type(header + 4, 4);
    // An ISO file begins with one of these; anything else is not one.
    if (first && !is(type, "ftyp") && !is(type, "moov") && !is(type, "mdat") && !is(type, "free") &&
        !is(type, "wide") && !is(type, "skip")) {
      return std::nullopt;
    }
    first = false;
    if (is(type, "moov")) {
      if (size - header_size > max_moov_bytes) return std::nullopt;
      std::vector<uint8_t> body(static_cast<size_t>(size - header_size));
      if (!read_at(file.fd, at + header_size, body)) return std::nullopt;
      return most_samples_claimed(body);
    }
    at += size;
  }
  return std::nullopt;
}

}  // namespace vxapi::detail
