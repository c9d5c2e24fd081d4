// Opening media through the public calls: metadata, refusals, damaged files.
#include "test_media.h"

#include <gtest/gtest.h>
#include "text/utf8.h"

#include <cmath>

namespace vxapi_test {
namespace {

// Each test gets its own folder of generated media and one renderer. MediaFileOpen closes whatever
// was open before it opens, so a test can call open again and again, and a failed open leaves
// nothing open behind it.
class renderer_open : public ::testing::Test {
 protected:
  // A non-zero audio opens the file for its metadata alone and builds no decoder, so a later
  // snapshot is refused for want of a picture stream.
  int open(const std::string& path, int audio = 0) { return renderer_->MediaFileOpen(path, &media_, {}, audio); }
  int snapshot() {
    std::vector<uint8_t> buffer(64 * 36 * 4);
    vxINSETSf insets;
    // A time of -1 asks for the default frame, so this goes through the search for a lively frame
    // rather than a fixed time; the buffer holds 64 × 36 BGRA pixels at 4 bytes each.
    return renderer_->MediaFileSnapshot(-1.0, buffer.data(), 64, 36, &insets, vxFlipNone, 0, vxAlphaStraight);
  }

  MediaFolder folder_;
  Renderer renderer_;
  vxMediaData media_;
};

TEST_F(renderer_open, reports_the_metadata_of_an_h264_video_with_sound) {
  const auto path =
      folder_.make("clip.mp4",
                   "-f lavfi -i testsrc=s=320x240:r=25:d=4 -f lavfi -i sine=d=4 -ac 2 -c:v libx264 -c:a aac "
                   "-metadata title=Harbour -metadata artist=Quay -shortest");
  ASSERT_FALSE(path.empty());
  ASSERT_EQ(open(path), 0);
  EXPECT_EQ(media_.width, 320u);
  EXPECT_EQ(media_.height, 240u);
  EXPECT_NEAR(media_.fps, 25.0, 0.01);
  EXPECT_NEAR(media_.duration, 4.0, 0.1);
  EXPECT_EQ(media_.num_audio_channels, 2u);
  EXPECT_EQ(media_.codec, "h264");
  EXPECT_EQ(media_.title, "Harbour");
  EXPECT_EQ(media_.artist, "Quay");
  EXPECT_EQ(media_.rotation, 0);
  EXPECT_EQ(media_.content_type, vxContentVideo);
  EXPECT_FALSE(media_.has_alpha_channel);
}

TEST_F(renderer_open, reports_a_rotated_video_clockwise) {
  // The tag, like the display matrix, counts counter-clockwise.
  const auto plain = folder_.make("plain.mp4", "-f lavfi -i testsrc=s=320x240:d=1 -c:v libx264");
  ASSERT_FALSE(plain.empty());
  struct Case {
    const char* tag;
    int clockwise;
  };
  // Each tag is the counter-clockwise count: 270 counter-clockwise is 90 clockwise, and -90
  // counter-clockwise is a quarter turn clockwise, so it is also reported as 90.
  for (const Case& c : {Case{"270", 90}, Case{"90", 270}, Case{"180", 180}, Case{"-90", 90}}) {
    SCOPED_TRACE(c.tag);
    const auto path = folder_.make(std::string("turned") + c.tag + ".mp4",
                                   "-i " + plain + " -c copy -metadata:s:v:0 rotate=" + c.tag);
    ASSERT_FALSE(path.empty());
    ASSERT_EQ(open(path), 0);
    EXPECT_EQ(media_.rotation, c.clockwise);
    EXPECT_EQ(media_.width, 320u);  // the stored size; the caller turns it
  }
}

TEST_F(renderer_open, opens_sound_for_its_metadata_and_takes_no_snapshot) {
  struct Case {
    const char* name;
    const char* codec_arguments;
    const char* codec;
  };
  for (const Case& c : {Case{"tone.wav", "", "pcm_s16le"}, Case{"tone.mp3", "-c:a libmp3lame", "mp3"}}) {
    SCOPED_TRACE(c.name);
    const auto path = folder_.make(c.name, std::string("-f lavfi -i sine=d=2 -ac 2 ") + c.codec_arguments);
    ASSERT_FALSE(path.empty());
    ASSERT_EQ(open(path, 1), 0);
    EXPECT_EQ(media_.content_type, vxContentAudio);
    EXPECT_EQ(media_.codec, c.codec);
    EXPECT_EQ(media_.num_audio_channels, 2u);
    EXPECT_NEAR(media_.duration, 2.0, 0.1);
    // A metadata-only open has no picture stream, so the snapshot must fail; the close after it
    // still returns 0.
    EXPECT_NE(snapshot(), 0);
    EXPECT_EQ(renderer_->MediaFileClose(false), 0);
  }
}

TEST_F(renderer_open, hands_out_a_latin1_title_as_valid_utf8) {
  const auto path = folder_.make("latin.mkv", "-f lavfi -i testsrc=s=64x48:d=1 -c:v libx264 -metadata title=caf\xe9");
  ASSERT_FALSE(path.empty());
  ASSERT_EQ(open(path), 0);
  EXPECT_TRUE(text::is_valid_utf8(media_.title)) << media_.title;
  // The lone high byte is not valid UTF-8 on its own, so it is replaced rather than passed
  // through: "caf" is kept and a three-byte sequence ends the title.
  EXPECT_EQ(media_.title, "caf\xEF\xBF\xBD");
}

TEST_F(renderer_open, refuses_anything_but_a_local_file) {
  const auto video = folder_.make("clip.mp4", "-f lavfi -i testsrc=s=64x48:d=1 -c:v libx264");
  ASSERT_FALSE(video.empty());
  for (const std::string& path : {"concat:" + video + "|" + video, std::string("http://127.0.0.1:9/clip.mp4"),
                                  "subfile:,start,0,end,0,:" + video, "file:" + video, std::string("/dev/zero")}) {
    SCOPED_TRACE(path);
    // Protocol prefixes, a network address, the explicit file: scheme and a device all get the
    // same refusal code, 2.
    EXPECT_EQ(open(path), 2);
  }
  // A playlist inside a local file would make the demuxer open what it names.
  const auto list = folder_.file("list.ffconcat");
  const std::string text = "ffconcat version 1.0\nfile '" + video + "'\n";
  write_bytes(list, std::vector<uint8_t>(text.begin(), text.end()));
  // For a playlist any failure will do; its code is not pinned.
  EXPECT_NE(open(list), 0);
  // A plain file opens right after the refusals, so a refusal leaves no state behind.
  EXPECT_EQ(open(video), 0);
}

TEST_F(renderer_open, fails_cleanly_on_damaged_files) {
  const auto video = folder_.make("whole.mp4", "-f lavfi -i testsrc=s=320x240:d=2 -c:v libx264");
  ASSERT_FALSE(video.empty());
  auto bytes = read_bytes(video);
  const auto truncated = folder_.file("truncated.mp4");
  // Keeps only the first half of the bytes, which cuts through the video's data.
  write_bytes(truncated, std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<long>(bytes.size() / 2)));
  const auto empty = folder_.file("empty.mp4");
  write_bytes(empty, {});
  const auto text = folder_.file("notes.mp4");
  const std::string words = "these are notes, not a movie\n";
  write_bytes(text, std::vector<uint8_t>(words.begin(), words.end()));
  for (const auto& path : {truncated, empty, text, folder_.file("missing.mp4")}) {
    SCOPED_TRACE(path);
    EXPECT_NE(open(path), 0);
  }
  EXPECT_EQ(open(video), 0) << "the renderer stays usable";
}

// A picture whose header claims an absurd size must be refused before any
// picture memory is asked for.
TEST_F(renderer_open, refuses_pictures_of_absurd_size) {
  const auto jpeg = folder_.make("small.jpg", "-f lavfi -i color=s=16x16 -frames:v 1");
  ASSERT_FALSE(jpeg.empty());
  auto bytes = read_bytes(jpeg);
  // The scan starts past the two-byte start marker, stops where a whole frame header could no
  // longer fit, and patches only the first header it finds.
  for (size_t i = 2; i + 9 < bytes.size(); ++i) {
    if (bytes[i] == 0xFF && bytes[i + 1] == 0xC0) {  // frame header: height, width at +5, +7
      bytes[i + 5] = bytes[i + 7] = 0xFF;
      bytes[i + 6] = bytes[i + 8] = 0xF0;
      break;
    }
  }
  const auto huge = folder_.file("huge.jpg");
  write_bytes(huge, bytes);
  // The oversized JPEG is refused with code 6, the code the 10002 × 10000 PNG below also gets.
  EXPECT_EQ(open(huge), 6);

  const auto png = folder_.make("small.png", "-f lavfi -i color=s=16x16 -frames:v 1");
  ASSERT_FALSE(png.empty());
  auto png_bytes = read_bytes(png);
  // IHDR width and height at offsets 16 and 20.
  for (size_t at : {16u, 20u}) {
    png_bytes[at] = 0x00, png_bytes[at + 1] = 0x01, png_bytes[at + 2] = 0x86, png_bytes[at + 3] = 0xA0;
  }
  const auto huge_png = folder_.file("huge.png");
  write_bytes(huge_png, png_bytes);
  // For the PNG any failure is accepted.
  EXPECT_NE(open(huge_png), 0);
}

TEST_F(renderer_open, holds_every_format_to_100_megapixels_of_stored_picture) {
  // One bit per pixel keeps these quick to make and to decode.
  struct Case {
    const char* size;
    int code;
  };
  // 10000 × 10000 is exactly 100,000,000 pixels and must open; 10002 × 10000 is 100,020,000, just
  // over, and must be refused with code 6.
  for (const Case c : {Case{"10000x10000", 0}, Case{"10002x10000", 6}}) {
    SCOPED_TRACE(c.size);
    const auto png =
        folder_.make(std::string("bilevel") + c.size + ".png", std::string("-f lavfi -i color=c=black:s=") + c.size +
                                                                   ",format=monob -frames:v 1 -compression_level 1");
    ASSERT_FALSE(png.empty());
    EXPECT_EQ(open(png), c.code);
    if (c.code == 0) {
      // At the limit the picture must also render, through the default snapshot at 64 × 36.
      EXPECT_EQ(snapshot(), 0);
    }
  }
}

TEST_F(renderer_open, accepts_effects_without_rendering_them) {
  const auto path = folder_.make("clip.mp4", "-f lavfi -i testsrc=s=64x48:d=1 -c:v libx264");
  ASSERT_FALSE(path.empty());
  std::vector<vxEffect> effects(2);
  effects[0].name = "Blur";
  effects[0].variables.resize(1);
  effects[0].variables[0].kind = vxEffectVariableFloat;
  effects[0].variables[0].value[0] = 2.5f;
  // MediaFileOpen logs how many effects it accepted and renders none of them; both the open and
  // the snapshot must still succeed.
  ASSERT_EQ(renderer_->MediaFileOpen(path, &media_, effects, 0), 0);
  EXPECT_EQ(snapshot(), 0);
}

}  // namespace
}  // namespace vxapi_test
