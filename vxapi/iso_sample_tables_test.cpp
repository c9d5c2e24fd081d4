// The sample counts an ISO file's tables and fragments claim, read before
// any demuxer builds an index from them.
#include "iso_sample_tables.h"
#include "test_media.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

namespace vxapi::detail {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes word(uint32_t v) {
  return Bytes{static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
               static_cast<uint8_t>(v)};
}

Bytes join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

Bytes box(const char* type, const Bytes& body) {
  return join({word(static_cast<uint32_t>(body.size() + 8)), Bytes(type, type + 4), body});
}

// The same box with a 64-bit size.
Bytes large_box(const char* type, const Bytes& body) {
  return join({word(1), Bytes(type, type + 4), word(0), word(static_cast<uint32_t>(body.size() + 16)), body});
}

Bytes handler(const char* kind) { return box("hdlr", join({Bytes(8, 0), Bytes(kind, kind + 4), Bytes(12, 0)})); }

// Track `id` of `kind` whose sample size table claims `count` samples of one
// byte, with a time table of one run of `count` samples `ticks` long.
Bytes track(uint32_t id, const char* kind, uint32_t count, uint32_t ticks) {
  const Bytes tkhd = box("tkhd", join({word(0), word(0), word(0), word(id), Bytes(68, 0)}));
  const Bytes stsz = box("stsz", join({word(0), word(1), word(count)}));
  const Bytes stts = box("stts", join({word(0), word(1), word(count), word(ticks)}));
  return box("trak", join({tkhd, box("mdia", join({handler(kind), box("minf", box("stbl", join({stts, stsz})))}))}));
}

// The body of a fragment of track `id` whose runs claim `counts` samples,
// none of them stated one by one.
Bytes fragment_body(uint32_t id, std::initializer_list<uint32_t> counts) {
  Bytes traf = box("tfhd", join({word(0x020000), word(id)}));
  for (uint32_t count : counts) traf = join({traf, box("trun", join({word(0), word(count)}))});
  return join({box("mfhd", join({word(0), word(1)})), box("traf", traf)});
}

Bytes fragment(uint32_t id, std::initializer_list<uint32_t> counts) { return box("moof", fragment_body(id, counts)); }

// An index of a picture track (1) of 3 samples, a sound track (2) claiming
// 0x01020304 compressed samples and one (3) of 0x7FFFFFFF uncompressed ones,
// which demuxers index by chunk; then fragments adding 5, 7 and 0x02000000
// samples to the picture track and 1 to the sound track.
Bytes fragmented_file() {
  const Bytes moov = box("moov", join({box("mvhd", Bytes(100, 0)), track(1, "vide", 3, 512),
                                       track(2, "soun", 0x01020304, 1024), track(3, "soun", 0x7FFFFFFF, 1)}));
  return join({box("ftyp", Bytes(8, 'i')), moov, fragment(1, {5, 7}), box("mdat", Bytes(40, 0)), fragment(2, {1}),
               large_box("moof", fragment_body(1, {0x02000000})), box("mdat", Bytes(40, 0))});
}
constexpr uint64_t PICTURE_TRACK_SAMPLES = 3 + 5 + 7 + 0x02000000;

// Reads `file` as the walk asks, and fails the test for any read past it.
SampleClaims claims_of(const Bytes& file, uint64_t max_boxes = MAX_BOXES_WALKED) {
  const ReadAt read = [&file](uint64_t offset, std::span<uint8_t> into) {
    EXPECT_LE(offset + into.size(), file.size()) << "read past the end";
    if (offset > file.size() || into.size() > file.size() - offset) return false;
    std::memcpy(into.data(), file.data() + offset, into.size());
    return true;
  };
  return sample_claims(file.size(), read, max_boxes);
}

TEST(sample_claims, is_the_largest_sum_of_any_track_over_its_tables_and_fragments) {
  const Bytes whole = fragmented_file();
  const Bytes moov = box("moov", join({track(1, "vide", 3, 512), box("udta", Bytes(16, 0))}));
  struct Case {
    const char* what;
    Bytes file;
    uint64_t most;
  };
  const Case cases[] = {
      {"the whole file", whole, PICTURE_TRACK_SAMPLES},
      {"its tables alone", box("moov", track(2, "soun", 0x01020304, 1024)), 0x01020304},
      {"a run before any fragment header counts for track 0",
       box("moof", box("traf", box("trun", join({word(0), word(9)})))), 9},
      // Demuxers look past a first box they do not know for the index.
      {"an index after an unknown box", join({box("zzzz", Bytes(4, 0)), fragment(7, {11})}), 11},
      // And read a box that runs past the end of the file as far as it goes.
      {"an index cut by the file's end", Bytes(moov.begin(), moov.end() - 8), 3},
      {"a box of size 0 runs to the end",
       join({word(0), Bytes{'m', 'o', 'o', 'f'}, box("traf", box("tfhd", join({word(0), word(4)}))),
             box("traf", box("trun", join({word(0), word(13)})))}),
       13},
      {"another kind of file", Bytes{0x1A, 0x45, 0xDF, 0xA3, 'm', 'o', 'o', 'v', 0, 0, 0, 0}, 0},
  };
  for (const Case& c : cases) {
    const SampleClaims claims = claims_of(c.file);
    EXPECT_EQ(claims.most_samples, c.most) << c.what;
    EXPECT_TRUE(claims.walked_whole) << c.what;
  }
}

TEST(sample_claims, reads_any_truncation_without_reading_past_it) {
  const Bytes whole = fragmented_file();
  for (size_t length = 0; length < whole.size(); ++length) {
    const Bytes cut(whole.begin(), whole.begin() + static_cast<long>(length));
    const SampleClaims claims = claims_of(cut);
    EXPECT_LE(claims.most_samples, PICTURE_TRACK_SAMPLES) << length;
    EXPECT_TRUE(claims.walked_whole) << length;
  }
}

TEST(sample_claims, stops_at_its_limit_of_boxes_and_says_so) {
  // 100 boxes of padding, then a fragment of 4 boxes on the way to its run.
  Bytes file;
  for (int i = 0; i < 100; ++i) file = join({file, box("free", {})});
  file = join({file, box("moof", box("traf", join({box("tfhd", join({word(0), word(1)})),
                                                   box("trun", join({word(0), word(17)}))})))});
  EXPECT_EQ(claims_of(file, 104).most_samples, 17u);
  EXPECT_TRUE(claims_of(file, 104).walked_whole);
  EXPECT_FALSE(claims_of(file, 103).walked_whole);
  EXPECT_FALSE(claims_of(file, 50).walked_whole);
}

Bytes read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(sample_claims, counts_the_frames_of_files_made_by_ffmpeg) {
  vxapi_test::MediaFolder folder;
  struct Case {
    const char* name;
    const char* make;
    uint64_t most;
  };
  const Case cases[] = {
      // The index after the data; 10 frames.
      {"clip.mp4", "-f lavfi -i testsrc=s=64x48:r=25:d=0.4 -c:v libx264", 10},
      // Five fragments of 2 frames, the index holding none of them.
      {"fragments.mp4", "-f lavfi -i testsrc=s=64x48:r=25:d=0.4 -c:v libx264 -g 2 -movflags frag_keyframe+empty_moov",
       10},
      // Two minutes of uncompressed sound: 5.76 million samples of it,
      // counted by chunk, beside 10 frames.
      {"sound.mov", "-f lavfi -i testsrc=s=64x48:r=25:d=0.4 -f lavfi -i sine=r=48000:d=120 -c:v libx264 -c:a pcm_u8",
       10},
      {"clip.mkv", "-f lavfi -i testsrc=s=64x48:r=25:d=0.4 -c:v libx264", 0},
  };
  for (const Case& c : cases) {
    const auto path = folder.make(c.name, c.make);
    ASSERT_FALSE(path.empty()) << c.name;
    const Bytes file = read_file(path);
    EXPECT_EQ(claims_of(file).most_samples, c.most) << c.name;
    EXPECT_TRUE(check_sample_claims(path, file.size()).has_value()) << c.name;
  }
}

}  // namespace
}  // namespace vxapi::detail
