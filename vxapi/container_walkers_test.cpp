// The walkers over PNG chunks, WebP (RIFF) chunks, TIFF directories and HEIF
// boxes find the orientation in a whole file, and in any truncation of it
// find it or nothing, without reading past the end. Each cut is a buffer of
// its own, exactly as long as the cut, so that the sanitizer build sees any
// read beyond it.
#include "heif_orientation.h"
#include "jpeg_header.h"
#include "still_decoders.h"
#include "still_exif.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace vxapi::detail {
namespace {

using Bytes = std::vector<uint8_t>;

void append(Bytes& to, const Bytes& more) { to.insert(to.end(), more.begin(), more.end()); }

Bytes text(const char* letters) { return Bytes(letters, letters + std::strlen(letters)); }

Bytes big32(uint32_t value) {
  return {static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 8),
          static_cast<uint8_t>(value)};
}

Bytes little32(uint32_t value) {
  return {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value >> 16),
          static_cast<uint8_t>(value >> 24)};
}

// A big-endian TIFF header whose first directory holds only Orientation.
Bytes tiff_with_orientation(uint8_t orientation) {
  return {'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1, 0x01, 0x12, 0, 3, 0, 0, 0, 1, 0, orientation, 0, 0, 0, 0, 0, 0};
}

Bytes png_chunk(const char* type, const Bytes& body) {
  Bytes chunk = big32(static_cast<uint32_t>(body.size()));
  append(chunk, text(type));
  append(chunk, body);
  append(chunk, {0, 0, 0, 0});  // the CRC, which no walker checks
  return chunk;
}

Bytes png_with_orientation(uint8_t orientation) {
  Bytes file = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  append(file, png_chunk("IHDR", {0, 0, 0, 1, 0, 0, 0, 1, 8, 0, 0, 0, 0}));
  append(file, png_chunk("eXIf", tiff_with_orientation(orientation)));
  append(file, png_chunk("IEND", {}));
  return file;
}

// A truecolour PNG whose pixels follow a chunk of text: the libpng reader
// takes it once its IDAT is within the head it was handed.
Bytes truecolour_png() {
  Bytes file = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  append(file, png_chunk("IHDR", {0, 0, 0, 1, 0, 0, 0, 1, 8, 2, 0, 0, 0}));
  append(file, png_chunk("tEXt", text("Comment\0hello")));
  append(file, png_chunk("IDAT", {1, 2, 3}));
  return file;
}

Bytes riff_chunk(const char* type, const Bytes& body, bool pad) {
  Bytes chunk = text(type);
  append(chunk, little32(static_cast<uint32_t>(body.size())));
  append(chunk, body);
  if (pad && body.size() % 2 != 0) chunk.push_back(0);
  return chunk;
}

Bytes webp(const std::vector<Bytes>& chunks) {
  Bytes body = text("WEBP");
  for (const Bytes& chunk : chunks) append(body, chunk);
  Bytes file = text("RIFF");
  append(file, little32(static_cast<uint32_t>(body.size())));
  append(file, body);
  return file;
}

// An odd-length EXIF body: the TIFF header and one more byte.
Bytes odd_exif(uint8_t orientation) {
  Bytes exif = tiff_with_orientation(orientation);
  exif.push_back(0);
  return exif;
}

Bytes box(const char* type, const Bytes& body) {
  Bytes out = big32(static_cast<uint32_t>(body.size() + 8));
  append(out, text(type));
  append(out, body);
  return out;
}

// A HEIF file whose primary item 1 is turned by irot (90° counter-clockwise
// per step), then flipped top to bottom by imir's axis 0.
Bytes heif_turned(uint8_t quarter_turns) {
  Bytes ipco = box("irot", {quarter_turns});
  append(ipco, box("imir", {0}));
  Bytes iprp = box("ipco", ipco);
  append(iprp, box("ipma", {0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 2, 0x81, 0x82}));
  Bytes meta = {0, 0, 0, 0};
  append(meta, box("pitm", {0, 0, 0, 0, 0, 1}));
  append(meta, box("iprp", iprp));
  Bytes file = box("ftyp", text("heicmif1"));
  append(file, box("meta", meta));
  return file;
}

struct Walker {
  const char* what;
  Bytes file;
  int expected;  // what the whole file gives
  int nothing;   // what a file without it gives
  std::function<int(std::span<const uint8_t>)> walk;
};

int exif(std::span<const uint8_t> file) { return container_exif_orientation(file); }
int png_sniff(std::span<const uint8_t> head) { return sniff_png(head) ? 1 : 0; }
int tiff(std::span<const uint8_t> file) { return exif_orientation_in_tiff(file); }
int heif(std::span<const uint8_t> file) {
  const Orientation o = heif_orientation(file);
  return o.rotation + (o.mirror ? 1 : 0);
}

std::vector<Walker> walkers() {
  return {
      {"PNG eXIf", png_with_orientation(6), 6, 1, exif},
      {"PNG pixels found by the sniffing", truecolour_png(), 1, 0, png_sniff},
      {"WebP, EXIF padded", webp({riff_chunk("VP8L", {1, 2, 3}, true), riff_chunk("EXIF", odd_exif(8), true)}), 8, 1,
       exif},
      {"WebP, odd EXIF last without its pad byte", webp({riff_chunk("EXIF", odd_exif(3), false)}), 3, 1, exif},
      {"WebP, odd picture last without its pad byte", webp({riff_chunk("VP8L", {1, 2, 3}, false)}), 1, 1, exif},
      {"TIFF directory", tiff_with_orientation(5), 5, 1, tiff},
      // A quarter turn back, then flipped top to bottom: mirrored left to
      // right, then 270 clockwise.
      {"HEIF irot and imir", heif_turned(1), 271, 0, heif},
  };
}

TEST(container_walkers, find_the_orientation_in_the_whole_file) {
  for (const Walker& w : walkers()) EXPECT_EQ(w.walk(w.file), w.expected) << w.what;
}

TEST(container_walkers, find_it_or_nothing_in_every_truncation) {
  for (const Walker& w : walkers()) {
    for (size_t length = 0; length < w.file.size(); ++length) {
      const Bytes cut(w.file.begin(), w.file.begin() + static_cast<long>(length));
      const int found = w.walk(cut);
      EXPECT_TRUE(found == w.nothing || found == w.expected) << w.what << " cut at " << length << ": " << found;
    }
  }
}

// Bytes that follow the file in memory (a buffer read whole, a mapping) are
// no part of it: a walker stepping past the end of a last odd chunk without
// its pad byte would find the chunk planted there.
TEST(container_walkers, never_read_what_follows_a_last_chunk_without_its_pad_byte) {
  Bytes memory = webp({riff_chunk("VP8L", {1, 2, 3}, false)});
  const size_t file_size = memory.size();
  memory.push_back(0);  // where the pad byte would be
  append(memory, riff_chunk("EXIF", tiff_with_orientation(6), true));
  EXPECT_EQ(container_exif_orientation(std::span(memory).first(file_size)), 1);
  EXPECT_EQ(container_exif_orientation(memory), 6);  // as a file of its own, the chunk is found
}

}  // namespace
}  // namespace vxapi::detail
