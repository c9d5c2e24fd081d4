// What an ISO base media file (MP4, MOV, 3GP) claims about its samples,
// read from its box headers and sample tables before a demuxer builds an
// index from them: a demuxer allocates and walks one index entry per claimed
// sample, however few bytes the file has. Called on the renderer's thread;
// reads the file itself, a box header at a time, and the "moov" box whole.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace vxapi::detail {

// The most samples any track's sample size table ("stsz" or "stz2") claims
// in `moov_body` (the body of a "moov" box), leaving out uncompressed sound,
// which demuxers index by chunk; 0 when none does. Every read is bounded by
// `moov_body`.
uint64_t most_samples_claimed(std::span<const uint8_t> moov_body);

// The same for the file at `path`, when it is an ISO base media file with a
// "moov" box of at most `max_moov_bytes`; empty for any other file.
std::optional<uint64_t> most_samples_claimed_in_file(const std::string& path, uint64_t max_moov_bytes);

}  // namespace vxapi::detail
