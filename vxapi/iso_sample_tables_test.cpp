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

Bytes join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

Bytes handler(const char* kind) { return box("hdlr", join({Bytes(8, 0), Bytes(kind, kind + 4), Bytes(12, 0)})); }

// A track of `kind` whose sample size table claims `count` samples of one
// byte, with a time table of one run of `count` samples `ticks` long.
Bytes track(const char* kind, uint32_t count, uint32_t ticks) {
  const auto word = [](uint32_t v) {
    return Bytes{static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
                 static_cast<uint8_t>(v)};
  };
  const Bytes stsz = box("stsz", join({word(0), word(1), word(count)}));
  const Bytes stts = box("stts", join({word(0), word(1), word(count), word(ticks)}));
  return box("trak", box("mdia", join({handler(kind), box("minf", box("stbl", join({stts, stsz})))})));
}

// A moov body with a picture track of 3 samples, a sound track claiming
// 0x01020304 compressed samples and one of 0x7FFFFFFF uncompressed ones,
// which demuxers index by chunk.
Bytes three_tracks() {
  return join({box("mvhd", Bytes(100, 0)), track("vide", 3, 512), track("soun", 0x01020304, 1024),
               track("soun", 0x7FFFFFFF, 1)});
}

TEST(most_samples_claimed, is_the_largest_count_of_any_track) {
  EXPECT_EQ(most_samples_claimed(three_tracks()), 0x01020304u);
}

TEST(most_samples_claimed, reads_any_truncation_without_reading_past_it) {
  const Bytes whole = three_tracks();
  for (size_t length = 0; length < whole.size(); ++length) {
    const Bytes cut(whole.begin(), whole.begin() + static_cast<long>(length));
    const uint64_t found = most_samples_claimed(cut);
    EXPECT_TRUE(found == 0 || found == 3 || found == 0x01020304u) << length;
  }
}

TEST(most_samples_claimed_in_file, finds_the_index_after_the_media_data_and_nothing_elsewhere) {
  vxapi_test::MediaFolder folder;
  // ffmpeg writes its index after the data; 10 frames.
  const auto clip = folder.make("clip.mp4", "-f lavfi -i testsrc=s=64x48:r=25:d=0.4 -c:v libx264");
  ASSERT_FALSE(clip.empty());
  EXPECT_EQ(most_samples_claimed_in_file(clip, 1 << 20), 10u);
  EXPECT_EQ(most_samples_claimed_in_file(clip, 16), std::nullopt);  // an index beyond the size read
  // Two minutes of uncompressed sound: 5.76 million samples of it, counted
  // by chunk, beside 10 frames.
  const auto sound = folder.make("sound.mov",
                                 "-f lavfi -i testsrc=s=64x48:r=25:d=0.4 -f lavfi -i sine=r=48000:d=120 "
                                 "-c:v libx264 -c:a pcm_u8");
  ASSERT_FALSE(sound.empty());
  EXPECT_EQ(most_samples_claimed_in_file(sound, 1 << 20), 10u);
  const auto other = folder.make("clip.mkv", "-f lavfi -i testsrc=s=64x48:r=25:d=0.4 -c:v libx264");
  EXPECT_EQ(most_samples_claimed_in_file(other, 1 << 20), std::nullopt);
}

}  // namespace
}  // namespace vxapi::detail
