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

// What one track's boxes say about its samples.
struct Track {
  bool sound = false;
  uint64_t samples = 0;        // the count of its sample size table
  bool one_tick_each = false;  // its time table: one run of samples one tick long
};

// Boxes on the way from a track to its handler and sample tables.
bool leads_to_sample_tables(std::span<const uint8_t> type) {
  return is(type, "mdia") || is(type, "minf") || is(type, "stbl");
}

void read_track(std::span<const uint8_t> data, Track& track) {
  each_box(data, [&](std::span<const uint8_t> type, std::span<const uint8_t> body) {
    if (leads_to_sample_tables(type)) {
      read_track(body, track);
    } else if (is(type, "hdlr") && body.size() >= 12) {
      // QuickTime adds a data handler ("url ") beside the media's own; the
      // last handler that names a kind of media sets it, as demuxers read it.
      const auto kind = body.subspan(8, 4);
      if (is(kind, "soun")) track.sound = true;
      if (is(kind, "vide") || is(kind, "subp") || is(kind, "clcp")) track.sound = false;
    } else if ((is(type, "stsz") || is(type, "stz2")) && body.size() >= 12) {
      // Version and flags, a size (or field size) word, then the count.
      track.samples = big(body, 8, 4);
    } else if (is(type, "stts") && body.size() >= 16) {
      track.one_tick_each = big(body, 4, 4) == 1 && big(body, 12, 4) == 1;
    }
  });
}

void collect(std::span<const uint8_t> moov, uint64_t& most) {
  each_box(moov, [&](std::span<const uint8_t> type, std::span<const uint8_t> body) {
    if (!is(type, "trak")) return;
    Track track;
    read_track(body, track);
    // Uncompressed sound, each sample one tick, is indexed a chunk at a
    // time: its count is that of its samples of sound, not of entries.
    if (track.sound && track.one_tick_each) return;
    most = std::max(most, track.samples);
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
