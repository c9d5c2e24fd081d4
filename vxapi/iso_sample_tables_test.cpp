// The sample counts an ISO file's tables claim, read before any demuxer
// builds an index from them.
#include "iso_sample_tables.h"
#include "test_media.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace vxapi::detail {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes box(const char* type, const Bytes& body) {
  const auto size = static_cast<uint32_t>(body.size() + 8);
  Bytes out;
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(size >> shift));
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(type[i]));
  for (uint8_t byte : body) out.push_back(byte);
  return out;
}

// A moov body with two tracks: one of 3 samples listed one by one, one
// whose constant sample size claims 0x01020304 samples.
Bytes two_tracks() {
  const Bytes listed = box("stsz", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 9, 0, 0, 0, 9, 0, 0, 0, 9});
  const Bytes claimed = box("stsz", {0, 0, 0, 0, 0, 0, 0, 1, 1, 2, 3, 4});
  const auto track = [](const Bytes& stsz) { return box("trak", box("mdia", box("minf", box("stbl", stsz)))); };
  Bytes moov = box("mvhd", Bytes(100, 0));
  for (const Bytes& stsz : {listed, claimed}) {
    const Bytes t = track(stsz);
    moov.insert(moov.end(), t.begin(), t.end());
  }
  return moov;
}

TEST(most_samples_claimed, is_the_largest_count_of_any_track) {
  EXPECT_EQ(most_samples_claimed(two_tracks()), 0x01020304u);
}

TEST(most_samples_claimed, reads_any_truncation_without_reading_past_it) {
  const Bytes whole = two_tracks();
  for (size_t length = 0; length < whole.size(); ++length) {
    const Bytes cut(whole.begin(), whole.begin() + static_cast<long>(length));
    const uint64_t found = most_samples_claimed(cut);
    EXPECT_TRUE(found == 0 || found == 3) << length;  // the second track is cut
  }
}

TEST(most_samples_claimed_in_file, finds_the_index_after_the_media_data_and_nothing_elsewhere) {
  vxapi_test::MediaFolder folder;
  // ffmpeg writes its index after the data; 10 frames.
  const auto clip = folder.make("clip.mp4", "-f lavfi -i testsrc=s=64x48:r=25:d=0.4 -c:v libx264");
  ASSERT_FALSE(clip.empty());
  EXPECT_EQ(most_samples_claimed_in_file(clip, 1 << 20), 10u);
  EXPECT_EQ(most_samples_claimed_in_file(clip, 16), std::nullopt);  // an index beyond the size read
  const auto other = folder.make("clip.mkv", "-f lavfi -i testsrc=s=64x48:r=25:d=0.4 -c:v libx264");
  EXPECT_EQ(most_samples_claimed_in_file(other, 1 << 20), std::nullopt);
}

}  // namespace
}  // namespace vxapi::detail
