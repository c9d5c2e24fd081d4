// What an ISO base media file (MP4, MOV, 3GP) claims about its samples,
// read from its box headers, its sample tables and the run tables of its
// fragments before a demuxer builds an index from them: a demuxer allocates
// and walks one index entry per claimed sample, however few bytes the file
// has, and reads every fragment of a file when it opens it. Called on the
// renderer's thread; reads the file a box header at a time, never a box
// whole, and seeks over media data.
#pragma once

#include "av_types.h"

#include <cstdint>
#include <functional>
#include <span>
#include <string>

namespace vxapi::detail {

// Samples one track may claim over its tables and all its fragments: about
// a day of video at 60 frames a second. Nor may a track claim more samples
// than its file has bytes.
inline constexpr uint64_t MAX_SAMPLES_PER_TRACK = 5'000'000;
// Box headers read on the way to the tables: seven per fragment of one
// track, so about 280,000 fragments.
inline constexpr uint64_t MAX_BOXES_WALKED = 2'000'000;

// Reads `into.size()` bytes at `offset`; false when they are not all there.
using ReadAt = std::function<bool(uint64_t offset, std::span<uint8_t> into)>;

struct SampleClaims {
  // The most samples one track claims: the count of its sample size table
  // ("stsz" or "stz2"; none for uncompressed sound, which demuxers index by
  // chunk) plus the counts of the runs ("trun") of every fragment of it.
  uint64_t most_samples = 0;
  // False when the walk stopped at `max_boxes` box headers.
  bool walked_whole = true;
};

// What the file of `size` bytes read through `read` claims, read from its
// top-level "moov" and "moof" boxes. Reads no byte at or past `size` and at
// most `max_boxes` box headers. A file that is no ISO file claims nothing.
SampleClaims sample_claims(uint64_t size, const ReadAt& read, uint64_t max_boxes);

// Refuses (RefusedSize, naming the limit and `path`) the file at `path`, of
// `file_size` bytes, when a track claims more samples than the file has
// bytes or than MAX_SAMPLES_PER_TRACK, or when its boxes on the way to its
// tables pass MAX_BOXES_WALKED. Any other file passes, and so does one that
// cannot be read (the demuxer will fail on it).
Result<void> check_sample_claims(const std::string& path, uint64_t file_size);

}  // namespace vxapi::detail
