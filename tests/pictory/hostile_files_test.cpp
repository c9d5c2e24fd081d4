// Awkward and hostile files through the real pictory program: each one is
// answered, with a thumbnail or an error reply, and the program goes on
// serving. No failure leaves a file under the thumbnail's name.

#include <gtest/gtest.h>
#include "proto/codec.h"
#include <turbojpeg.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include "child_process.h"
#include "testing/media.h"
#include "testing/temp_folder.h"
#include "testing/write_file.h"

namespace pictory_test {
namespace {

namespace fs = std::filesystem;
using proto::pictory::Request;
using proto::pictory::ResponseEnvelope;
using tessary::testing::make_h264_clip;
using tessary::testing::make_media;
using tessary::testing::shell_quoted;
using tessary::testing::TempFolder;
using tessary::testing::write_file;

const fs::path PICTORY = PICTORY_BINARY;
const std::string HOSTILE_MEDIA = HOSTILE_MEDIA_SCRIPT;

bool run_script(const std::string& arguments) {
  return std::system(("/usr/bin/python3 " + shell_quoted(HOSTILE_MEDIA) + " " + arguments).c_str()) == 0;
}

struct Jpeg {
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgb;
};

Jpeg decode_jpeg(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::unique_ptr<void, int (*)(void*)> handle(tjInitDecompress(), tjDestroy);
  Jpeg jpeg;
  int subsampling = 0, colorspace = 0;
  if (bytes.empty() || tjDecompressHeader3(handle.get(), bytes.data(), bytes.size(), &jpeg.width, &jpeg.height,
                                           &subsampling, &colorspace) != 0)
    return {};
  jpeg.rgb.resize(static_cast<std::size_t>(jpeg.width) * jpeg.height * 3);
  tjDecompress2(handle.get(), bytes.data(), bytes.size(), jpeg.rgb.data(), jpeg.width, 0, jpeg.height, TJPF_RGB, 0);
  return jpeg;
}

class HostileFilesTest : public ::testing::Test {
 protected:
  void SetUp() override { child_ = std::make_unique<ChildProcess>(PICTORY, folder_ / "stderr.txt"); }

  std::optional<ResponseEnvelope> exchange(const Request& request) {
    child_->write_packet(proto::encode(request));
    const auto payload = child_->read_packet();
    if (!payload) return std::nullopt;
    auto reply = proto::pictory::decode_pictory_response(*payload);
    EXPECT_TRUE(reply.has_value());
    if (!reply) return std::nullopt;
    return *reply;
  }

  static bool has_metadata(const std::optional<ResponseEnvelope>& reply) {
    const auto* response = reply ? std::get_if<proto::pictory::Response>(&reply->result) : nullptr;
    return response && response->metadata;
  }

  static std::string error_text(const std::optional<ResponseEnvelope>& reply) {
    if (!reply) return "<no reply>";
    const auto* error = std::get_if<proto::pictory::Error>(&reply->result);
    return error ? error->message : "<not an error>";
  }

  // A file that must be refused: an error reply, no file at the output, and
  // the next request is served.
  void expect_refused(const fs::path& input) {
    const auto jpeg = folder_ / (input.filename().string() + ".jpg");
    const auto reply = exchange(Request{input.string(), jpeg.string(), std::nullopt});
    EXPECT_EQ(error_text(reply), "Invalid File") << input.filename();
    EXPECT_FALSE(fs::exists(jpeg)) << input.filename();
  }

  void expect_served_normally() {
    const auto clip = folder_ / "clip.mp4";
    if (!fs::exists(clip)) {
      ASSERT_TRUE(make_h264_clip(clip, {.width = 160, .height = 90, .seconds = 1}));
    }
    const auto jpeg = folder_ / "after.jpg";
    fs::remove(jpeg);
    ASSERT_TRUE(has_metadata(exchange(Request{clip.string(), jpeg.string(), std::nullopt})));
    EXPECT_EQ(decode_jpeg(jpeg).width, 480);
  }

  TempFolder folder_{"pictory-hostile"};
  std::unique_ptr<ChildProcess> child_;
};

TEST_F(HostileFilesTest, a_strip_gives_a_thumbnail_at_least_a_pixel_across) {
  struct Case {
    const char* name;
    const char* make;   // the fixture script's arguments
    int width, height;  // of the thumbnail for 480 x 270
  };
  const Case cases[] = {
      {"wide.png", "strip 1000 1", 480, 1},
      {"wider.png", "strip 20000 1", 480, 1},
      {"tall.png", "strip 1 20000", 2, 270},
      {"turned.tif", "turned-tiff 32768 48", 2, 270},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto input = folder_ / c.name;
    ASSERT_TRUE(run_script(std::string(c.make) + " " + shell_quoted(input.string())));
    const auto jpeg = folder_ / (std::string(c.name) + ".jpg");
    const auto reply = exchange(Request{input.string(), jpeg.string(), std::nullopt});
    ASSERT_TRUE(has_metadata(reply)) << error_text(reply);
    const auto image = decode_jpeg(jpeg);
    EXPECT_EQ(image.width, c.width);
    EXPECT_EQ(image.height, c.height);
    ASSERT_FALSE(image.rgb.empty());
    // The colour of the source (48, 96, 192), within what JPEG keeps of it.
    EXPECT_NEAR(image.rgb[0], 48, 16);
    EXPECT_NEAR(image.rgb[1], 96, 16);
    EXPECT_NEAR(image.rgb[2], 192, 16);
  }
}

TEST_F(HostileFilesTest, a_request_for_no_pixels_leaves_no_file_under_the_output_name) {
  const auto picture = folder_ / "picture.png";
  ASSERT_TRUE(make_media(picture, "-f lavfi -i color=c=gray:s=64x48 -frames:v 1"));
  proto::qk::data::Transformation nothing;
  nothing.width = 0;
  nothing.height = 0;
  const auto jpeg = folder_ / "nothing.jpg";
  child_->write_packet(proto::encode(Request{picture.string(), jpeg.string(), nothing}));
  EXPECT_FALSE(child_->read_packet().has_value());
  EXPECT_EQ(child_->wait(), 1);
  EXPECT_FALSE(fs::exists(jpeg));
}

// A name that says JPEG XL (or another still sniffed by its signature) does
// not make a decoder of bytes without the signature.
TEST_F(HostileFilesTest, a_still_name_without_the_signature_is_refused_by_content) {
  const std::pair<const char*, std::string> cases[] = {
      {"one.jxl", "x"},          {"seven.jxl", "0123456"},     {"box.jxl", std::string("\0\0\0\x0cJXL", 8)},
      {"seven.JXL", "0123456"},  {"text.heic", "not a heif"},  {"text.tif", "not a tiff"},
      {"text.jpg", "not a jpg"}, {"text.avif", "not an avif"},
  };
  for (const auto& [name, bytes] : cases) {
    write_file(folder_ / name, bytes);
    expect_refused(folder_ / name);
  }
  expect_served_normally();
  // What the name says still counts for nothing when the bytes are another
  // format's: a PNG named as a JPEG is a PNG.
  const auto png = folder_ / "png.jpg";
  ASSERT_TRUE(make_media(png, "-f lavfi -i color=c=gray:s=64x48 -frames:v 1 -f image2 -c:v png"));
  const auto jpeg = folder_ / "png.jpg.jpg";
  EXPECT_TRUE(has_metadata(exchange(Request{png.string(), jpeg.string(), std::nullopt})));
  EXPECT_EQ(decode_jpeg(jpeg).height, 270);
}

// An index that claims a sample for every byte of the file, or millions
// more than it has bytes, all one byte long in one chunk: an HEVC decoder
// takes such samples without ever giving a picture, each seek would read
// thousands of them, and each position a default thumbnail tries seeks again.
// Behind enough padding to have a byte per sample, the edit list discards
// all but the first 51,200 of 200,000: a run FFmpeg's own index search
// crawls over at every seek (15 s for one), so such a file is read from its
// start instead.
TEST_F(HostileFilesTest, a_clip_claiming_a_sample_per_byte_or_millions_more_is_answered) {
  const auto source = folder_ / "source.mp4";
  ASSERT_TRUE(make_media(source,
                         "-f lavfi -i testsrc2=s=64x64:r=25:d=4 -c:v libx265 -preset ultrafast "
                         "-x265-params log-level=error -tag:v hvc1"));
  const auto bytes = fs::file_size(source);
  std::vector<fs::path> clips;
  for (const std::uint64_t count : {bytes - 2000, std::uint64_t{200'000}, std::uint64_t{80'000'000}}) {
    clips.push_back(folder_ / ("claims_" + std::to_string(count) + ".mp4"));
    ASSERT_TRUE(run_script("many-samples " + std::to_string(count) + " " + shell_quoted(source.string()) + " " +
                           shell_quoted(clips.back().string())));
  }
  const auto padded = folder_ / "claims_200000_padded.mp4";
  ASSERT_TRUE(
      run_script("padded-tail 70000000 " + shell_quoted(clips[1].string()) + " " + shell_quoted(padded.string())));
  clips.push_back(padded);
  for (const auto& clip : clips) {
    SCOPED_TRACE(clip.filename());
    const auto jpeg = folder_ / (clip.filename().string() + ".jpg");
    const auto reply = exchange(Request{clip.string(), jpeg.string(), std::nullopt});
    ASSERT_TRUE(reply.has_value()) << "no answer";
    EXPECT_TRUE(has_metadata(reply) || error_text(reply) == "Invalid File" ||
                error_text(reply) == "No bitmap info arrived from vxAPI")
        << error_text(reply);
    EXPECT_EQ(fs::exists(jpeg), has_metadata(reply));
  }
  // Each refusal names its limit and the file.
  const auto log = child_->standard_error();
  EXPECT_NE(log.find("claims_200000.mp4 claims 200000 samples, more than the file's"), std::string::npos) << log;
  EXPECT_NE(log.find("packets in a row, the limit per seek, of " + (folder_ / "claims_").string()), std::string::npos)
      << log;
  EXPECT_NE(log.find("discarded by an edit list, more than 10000: " + padded.string() + " is read from its start"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("packets in a row, the limit per seek, of " + padded.string()), std::string::npos) << log;
  expect_served_normally();
}

// Fragments claim samples as an index does, and every sample of every run
// is indexed when the file is opened: a run of a few bytes may claim
// millions of samples, each one byte and a key frame by the fragment's
// defaults. An index too large to read whole is walked all the same.
TEST_F(HostileFilesTest, fragments_or_a_large_index_claiming_millions_of_samples_are_refused) {
  const auto fragmented = folder_ / "fragmented.mp4";
  ASSERT_TRUE(make_media(fragmented,
                         "-f lavfi -i testsrc2=s=64x64:r=25:d=4 -c:v libx264 -preset ultrafast -g 25 "
                         "-movflags frag_keyframe+empty_moov"));
  const auto plain = folder_ / "plain.mp4";
  ASSERT_TRUE(make_media(plain, "-f lavfi -i testsrc2=s=64x64:r=25:d=4 -c:v libx264 -preset ultrafast"));
  const auto claims = folder_ / "claims.mp4";
  ASSERT_TRUE(
      run_script("many-samples 80000000 " + shell_quoted(plain.string()) + " " + shell_quoted(claims.string())));
  struct Case {
    const char* name;
    std::string make;  // the fixture script's arguments
  };
  const Case cases[] = {
      {"fragment_200000.mp4", "fragment-samples 200000 " + shell_quoted(fragmented.string())},
      {"fragment_80000000.mp4", "fragment-samples 80000000 " + shell_quoted(fragmented.string())},
      // Past the 64 MB an index was once read whole within.
      {"large_index.mp4", "padded-moov 70000000 " + shell_quoted(claims.string())},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto input = folder_ / c.name;
    ASSERT_TRUE(run_script(c.make + " " + shell_quoted(input.string())));
    expect_refused(input);
    const auto log = child_->standard_error();
    // The fragments' claims add to those of the frames around them.
    const auto named = log.find("a track of " + input.string() + " claims ");
    ASSERT_NE(named, std::string::npos) << log;
    const auto line = log.substr(named, log.find('\n', named) - named);
    EXPECT_NE(line.find(" samples, more than the file's "), std::string::npos) << line;
  }
  // Fragments of real samples make a thumbnail.
  const auto jpeg = folder_ / "fragmented.jpg";
  ASSERT_TRUE(has_metadata(exchange(Request{fragmented.string(), jpeg.string(), std::nullopt})));
  EXPECT_EQ(decode_jpeg(jpeg).width, 270);
  expect_served_normally();
}

}  // namespace
}  // namespace pictory_test
