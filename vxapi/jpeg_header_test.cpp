/*
 * Checks the JPEG header reader, the ICC chunk assembly and the orientation mapping against small
 * JPEG byte strings built by hand, including every truncation of one image and several broken
 * chunk sets.
 */
#include "jpeg_header.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <tuple>
#include <vector>

namespace vxapi::detail {
namespace {

// SOI, an EXIF APP1 with orientation 6 (little-endian TIFF), a SOF0 of
// 300 x 200, then the start of a scan.
std::vector<uint8_t> sample() {
  // The APP1 length 34 covers itself, the six-byte "Exif\0\0" prefix and a 26-byte TIFF block:
  // "II", 42, IFD0 at 8, then one entry with tag 0x0112, type 3, count 1 and value 6. The SOF0
  // length 11 holds precision 8, height 0x00C8 = 200 and width 0x012C = 300.
  return {0xFF, 0xD8, 0xFF, 0xE1, 0x00, 34,   'E', 'x',  'i',  'f', 0, 0,    'I', 'I',  0x2A, 0,    8, 0, 0,
          0,    1,    0,    0x12, 0x01, 3,    0,   1,    0,    0,   0, 6,    0,   0,    0,    0,    0, 0, 0,
          0xFF, 0xC0, 0x00, 11,   8,    0x00, 200, 0x01, 0x2C, 1,   1, 0x11, 0,   0xFF, 0xDA, 0x00, 2};
}

TEST(read_jpeg_header, reads_size_and_orientation) {
  const auto bytes = sample();
  const auto header = read_jpeg_header(bytes);
  ASSERT_TRUE(header);
  EXPECT_EQ(header->width, 300);
  EXPECT_EQ(header->height, 200);
  EXPECT_EQ(header->orientation, 6);
}

TEST(read_jpeg_header, finds_nothing_in_any_truncation_without_reading_past_it) {
  const auto bytes = sample();
  // Dropping the four bytes of the scan marker leaves the frame header just complete; every
  // shorter length cuts the SOF0 segment or an earlier one, so none may yield a header.
  const size_t frame_header_end = bytes.size() - 4;
  for (size_t length = 0; length < frame_header_end; ++length) {
    const std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + static_cast<long>(length));
    EXPECT_FALSE(read_jpeg_header(cut)) << length;
  }
}

// A JPEG whose ICC profile comes in APP2 segments numbered as given
// (number, count, bytes), then a scan.
std::vector<uint8_t> with_icc_chunks(std::initializer_list<std::tuple<uint8_t, uint8_t, std::string>> chunks) {
  std::vector<uint8_t> bytes{0xFF, 0xD8};
  for (const auto& [number, count, payload] : chunks) {
    // The length 12 keeps the signature's terminating NUL; then come the chunk number, the chunk
    // count and the payload.
    const std::string body = std::string("ICC_PROFILE", 12) + char(number) + char(count) + payload;
    // The segment length takes only its low byte here, so bodies must stay below 254 bytes.
    bytes.insert(bytes.end(), {0xFF, 0xE2, 0, static_cast<uint8_t>(body.size() + 2)});
    bytes.insert(bytes.end(), body.begin(), body.end());
  }
  bytes.insert(bytes.end(), {0xFF, 0xDA, 0x00, 2});
  return bytes;
}

TEST(read_jpeg_icc_profile, joins_the_chunks_in_their_numbered_order_and_refuses_a_broken_set) {
  struct Case {
    const char* name;
    std::vector<uint8_t> jpeg;
    std::string profile;
  };
  // "counts that disagree" breaks because the first chunk fixes the count at 2, and "none" has no
  // APP2 segment at all.
  const Case cases[] = {
      {"one chunk", with_icc_chunks({{1, 1, "whole"}}), "whole"},
      {"stored out of order", with_icc_chunks({{2, 3, "BB"}, {3, 3, "C"}, {1, 3, "AAA"}}), "AAABBC"},
      {"one missing", with_icc_chunks({{1, 3, "AAA"}, {3, 3, "C"}}), ""},
      {"one repeated", with_icc_chunks({{1, 2, "AAA"}, {1, 2, "AAA"}, {2, 2, "B"}}), ""},
      {"numbered beyond the count", with_icc_chunks({{1, 2, "A"}, {3, 2, "C"}}), ""},
      {"counts that disagree", with_icc_chunks({{1, 2, "A"}, {2, 3, "B"}}), ""},
      {"none", with_icc_chunks({}), ""},
  };
  for (const Case& c : cases) {
    const std::vector<uint8_t> profile = read_jpeg_icc_profile(c.jpeg);
    EXPECT_EQ(std::string(profile.begin(), profile.end()), c.profile) << c.name;
  }
}

TEST(orientation_from_exif, undoes_each_of_the_eight_orientations) {
  struct Case {
    int exif;
    bool mirror;
    int rotation;
  };
  // Values 0 and 9 lie outside 1..8 and must map to no change.
  for (const Case& c :
       {Case{0, false, 0}, Case{1, false, 0}, Case{2, true, 0}, Case{3, false, 180}, Case{4, true, 180},
        Case{5, true, 270}, Case{6, false, 90}, Case{7, true, 90}, Case{8, false, 270}, Case{9, false, 0}}) {
    const Orientation o = orientation_from_exif(c.exif);
    EXPECT_EQ(o.mirror, c.mirror) << c.exif;
    EXPECT_EQ(o.rotation, c.rotation) << c.exif;
  }
}

}  // namespace
}  // namespace vxapi::detail
