#include "iso_sample_tables.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <map>

namespace vxapi::detail {
namespace {

uint64_t big(std::span<const uint8_t> data, size_t at, size_t bytes) {
  uint64_t value = 0;
  for (size_t i = 0; i < bytes; ++i) value = value << 8 | data[at + i];
  return value;
}

struct Box {
  std::array<char, 4> type{};
  uint64_t body = 0;  // offset of its body in the file
  uint64_t end = 0;   // offset just past it

  bool is(const char* name) const { return std::memcmp(type.data(), name, 4) == 0; }
};

// Demuxers give up on boxes nested deeper than this.
constexpr int MAX_DEPTH = 10;

class BoxWalk {
 public:
  BoxWalk(const ReadAt& read, uint64_t max_boxes) : read_(read), boxes_left_(max_boxes) {}

  // Calls `visit(box)` for each box laid in [at, end). A box that says it
  // runs past `end` is read as far as `end`, as demuxers read it, and is
  // the last; so is one that says it is shorter than its header.
  template <typename Visit>
  void each_box(uint64_t at, uint64_t end, Visit visit) {
    while (end - at >= 8) {
      if (boxes_left_ == 0) {
        walked_whole_ = false;
        return;
      }
      --boxes_left_;
      uint8_t header[16];
      if (!read_(at, {header, 8})) return;
      uint64_t size = big(header, 0, 4);
      uint64_t header_size = 8;
      if (size == 1) {
        if (end - at < 16 || !read_(at + 8, {header + 8, 8})) return;
        size = big(header, 8, 8);
        header_size = 16;
      } else if (size == 0) {
        size = end - at;
      }
      if (size < header_size) return;
      const bool cut = size > end - at;
      if (cut) size = end - at;
      Box box;
      std::memcpy(box.type.data(), header + 4, 4);
      box.body = at + header_size;
      box.end = at + size;
      visit(box);
      if (cut) return;
      at += size;
    }
  }

  // The first `bytes` (at most 24) of the body of `box`; fewer when its
  // body is shorter or cannot be read.
  std::span<const uint8_t> head(const Box& box, size_t bytes) {
    const size_t length = static_cast<size_t>(std::min<uint64_t>({bytes, head_.size(), box.end - box.body}));
    if (!read_(box.body, {head_.data(), length})) return {};
    return {head_.data(), length};
  }

  bool walked_whole() const { return walked_whole_; }

 private:
  const ReadAt& read_;
  uint64_t boxes_left_;
  bool walked_whole_ = true;
  std::array<uint8_t, 24> head_{};
};

// What one track's boxes in the "moov" box say about its samples.
struct Track {
  uint32_t id = 0;
  bool sound = false;
  uint64_t samples = 0;        // the count of its sample size table
  bool one_tick_each = false;  // its time table: one run of samples one tick long
};

bool is_kind(std::span<const uint8_t> kind, const char* name) { return std::memcmp(kind.data(), name, 4) == 0; }

// Boxes on the way from a track to its handler and sample tables.
bool leads_to_sample_tables(const Box& box) { return box.is("mdia") || box.is("minf") || box.is("stbl"); }

void read_track(BoxWalk& walk, const Box& parent, int depth, Track& track) {
  if (depth > MAX_DEPTH) return;
  walk.each_box(parent.body, parent.end, [&](const Box& box) {
    if (leads_to_sample_tables(box)) {
      read_track(walk, box, depth + 1, track);
    } else if (box.is("tkhd")) {
      // Version 1 has 64-bit times ahead of the track's number.
      const auto head = walk.head(box, 24);
      const size_t at = !head.empty() && head[0] == 1 ? 20 : 12;
      if (head.size() >= at + 4) track.id = static_cast<uint32_t>(big(head, at, 4));
    } else if (box.is("hdlr")) {
      // QuickTime adds a data handler ("url ") beside the media's own; the
      // last handler that names a kind of media sets it, as demuxers read it.
      const auto head = walk.head(box, 12);
      if (head.size() < 12) return;
      const auto kind = head.subspan(8, 4);
      if (is_kind(kind, "soun")) track.sound = true;
      if (is_kind(kind, "vide") || is_kind(kind, "subp") || is_kind(kind, "clcp")) track.sound = false;
    } else if (box.is("stsz") || box.is("stz2")) {
      // Version and flags, a size (or field size) word, then the count.
      const auto head = walk.head(box, 12);
      if (head.size() >= 12) track.samples = std::max(track.samples, big(head, 8, 4));
    } else if (box.is("stts")) {
      const auto head = walk.head(box, 16);
      if (head.size() >= 16) track.one_tick_each = big(head, 4, 4) == 1 && big(head, 12, 4) == 1;
    }
  });
}

// Adds the samples of the tracks of `moov` to `samples`, by track.
void count_tracks(BoxWalk& walk, const Box& moov, std::map<uint32_t, uint64_t>& samples) {
  walk.each_box(moov.body, moov.end, [&](const Box& box) {
    if (!box.is("trak")) return;
    Track track;
    read_track(walk, box, 0, track);
    // Uncompressed sound, each sample one tick, is indexed a chunk at a
    // time: its count is that of its samples of sound, not of entries.
    if (track.sound && track.one_tick_each) return;
    samples[track.id] += track.samples;
  });
}

// Adds the samples the runs of `moof` claim to `samples`, by track. Each
// run belongs to the track the last fragment header named, as demuxers
// read them; every sample a run claims is indexed, whether its size is
// stated or a default.
void count_fragment(BoxWalk& walk, const Box& moof, uint32_t& fragment_track, std::map<uint32_t, uint64_t>& samples) {
  walk.each_box(moof.body, moof.end, [&](const Box& traf) {
    if (!traf.is("traf")) return;
    walk.each_box(traf.body, traf.end, [&](const Box& box) {
      if (!box.is("tfhd") && !box.is("trun")) return;
      // Version and flags, then the track's number or the run's count.
      const auto head = walk.head(box, 8);
      if (head.size() < 8) return;
      if (box.is("tfhd")) {
        fragment_track = static_cast<uint32_t>(big(head, 4, 4));
      } else {
        samples[fragment_track] += big(head, 4, 4);
      }
    });
  });
}

// Reads a file through a window of a few pages: box headers lie close
// together inside the index and a fragment's header, and far apart around
// media data, which the walk seeks over.
class FileWindow {
 public:
  explicit FileWindow(int fd) : fd_(fd) {}

  bool read(uint64_t offset, std::span<uint8_t> into) {
    if (into.size() > window_.size()) return false;
    if (offset < start_ || offset - start_ > filled_ || into.size() > filled_ - (offset - start_)) {
      start_ = offset;
      filled_ = 0;
      while (filled_ < window_.size()) {
        const ssize_t got =
            ::pread(fd_, window_.data() + filled_, window_.size() - filled_, static_cast<off_t>(start_ + filled_));
        if (got <= 0) break;
        filled_ += static_cast<size_t>(got);
      }
      if (into.size() > filled_) return false;
    }
    std::memcpy(into.data(), window_.data() + (offset - start_), into.size());
    return true;
  }

 private:
  int fd_;
  std::array<uint8_t, 4096> window_{};
  uint64_t start_ = 0;
  size_t filled_ = 0;
};

struct FileCloser {
  int fd;
  ~FileCloser() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

SampleClaims sample_claims(uint64_t size, const ReadAt& read, uint64_t max_boxes) {
  BoxWalk walk(read, max_boxes);
  std::map<uint32_t, uint64_t> samples;
  uint32_t fragment_track = 0;
  // Any top-level box may come first: demuxers look past unknown ones for
  // the index. A file of another kind stops the walk at its first bytes,
  // which do not make a box that fits.
  walk.each_box(0, size, [&](const Box& box) {
    if (box.is("moov")) count_tracks(walk, box, samples);
    if (box.is("moof")) count_fragment(walk, box, fragment_track, samples);
  });
  SampleClaims claims;
  for (const auto& [track, count] : samples) claims.most_samples = std::max(claims.most_samples, count);
  claims.walked_whole = walk.walked_whole();
  return claims;
}

Result<void> check_sample_claims(const std::string& path, uint64_t file_size) {
  const FileCloser file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (file.fd < 0) return {};
  FileWindow window(file.fd);
  const ReadAt read = [&window](uint64_t offset, std::span<uint8_t> into) { return window.read(offset, into); };
  const SampleClaims claims = sample_claims(file_size, read, MAX_BOXES_WALKED);
  if (!claims.walked_whole) {
    return fail(RenderError::RefusedSize, "the boxes of " + path + " pass the limit of " +
                                              std::to_string(MAX_BOXES_WALKED) + " read ahead of its sample tables");
  }
  const std::string claimed = "a track of " + path + " claims " + std::to_string(claims.most_samples) + " samples";
  if (claims.most_samples > file_size) {
    return fail(RenderError::RefusedSize,
                claimed + ", more than the file's " + std::to_string(file_size) + " bytes hold");
  }
  if (claims.most_samples > MAX_SAMPLES_PER_TRACK) {
    return fail(RenderError::RefusedSize,
                claimed + ", beyond the limit of " + std::to_string(MAX_SAMPLES_PER_TRACK) + " per track");
  }
  return {};
}

}  // namespace vxapi::detail
