// Stills of every format the renderer reads, each made by its own tool and
// judged against Pillow's decode (or the tool's source picture) with the
// orientation applied and scaled by Pillow to the same size.
#include "test_media.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

namespace vxapi_test {
namespace {

const std::string kFixtures = STILL_FIXTURES;

// What a command printed, or empty when it failed.
std::string output_of(const std::string& command) {
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
  if (!pipe) return {};
  std::string text;
  char chunk[256];
  while (size_t read = std::fread(chunk, 1, sizeof chunk, pipe.get())) text.append(chunk, read);
  return text;
}

class still_formats : public ::testing::Test {
 protected:
  // Makes fixture `kind`; returns its path (empty on failure) and leaves its
  // reference beside it as `<path>.ref.png`.
  std::string make(const std::string& kind) {
    const std::string path = folder_.file(kind + ".still");
    const std::string command =
        "/usr/bin/python3 " + kFixtures + " make " + kind + " '" + path + "' '" + path + ".ref.png'";
    return std::system(command.c_str()) == 0 ? path : std::string();
  }

  // Snapshot of the open media at width x height with its own rotation.
  Picture take(int width, int height) {
    Picture picture{width, height, std::vector<uint8_t>(static_cast<size_t>(width * height * 4))};
    vxINSETSf insets;
    EXPECT_EQ(renderer_->MediaFileSnapshot(-1, picture.pixels.data(), width, height, &insets, vxFlipNone,
                                           media_.rotation, vxAlphaStraight),
              0);
    return picture;
  }

  double psnr(const Picture& picture, const std::string& reference) {
    const std::string raw = folder_.file("snapshot.bgra");
    write_bytes(raw, picture.pixels);
    const std::string text = output_of("/usr/bin/python3 " + kFixtures + " psnr '" + raw + "' " +
                                       std::to_string(picture.width) + " " + std::to_string(picture.height) + " '" +
                                       reference + "'");
    return text.empty() ? -1 : std::stod(text);
  }

  TempFolder folder_;
  Renderer renderer_;
  vxMediaData media_;
};

TEST_F(still_formats, every_format_comes_out_upright_with_its_colours) {
  struct Case {
    const char* kind;
    const char* codec;
    unsigned width, height;  // stored size, as reported
    int rotation;
    int out_width, out_height;
    double min_psnr;  // wrong turns, channels or levels stay far below
  };
  const Case cases[] = {
      {"png_orientation_6", "png", 480, 270, 90, 90, 160, 40},
      {"webp_orientation_6", "webp", 480, 270, 90, 90, 160, 40},
      {"tiff_orientation_6", "tiff", 480, 270, 90, 90, 160, 40},
      {"jpeg_orientation_5", "mjpeg", 480, 270, 270, 90, 160, 40},
      {"jpeg_rgb", "mjpeg", 480, 270, 0, 160, 90, 40},
      {"jpeg_grey", "mjpeg", 512, 64, 0, 256, 32, 40},
      {"tiff_grey", "tiff", 512, 64, 0, 256, 32, 40},
      {"tiff_tiled", "tiff", 480, 270, 0, 160, 90, 40},
      {"tiff_float", "tiff", 512, 64, 0, 256, 32, 40},
      {"heic_turned", "hevc", 480, 270, 270, 90, 160, 40},
      {"avif_mirrored", "av1", 480, 270, 0, 160, 90, 40},
      {"avif_plain", "av1", 480, 270, 0, 160, 90, 40},
      {"jxl", "jpegxl", 480, 270, 0, 160, 90, 40},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    const std::string path = make(c.kind);
    ASSERT_FALSE(path.empty());
    ASSERT_EQ(renderer_->MediaFileOpen(path, &media_, {}, 0), 0);
    EXPECT_EQ(media_.content_type, vxContentImage);
    EXPECT_EQ(media_.codec, c.codec);
    EXPECT_EQ(media_.width, c.width);
    EXPECT_EQ(media_.height, c.height);
    EXPECT_EQ(media_.rotation, c.rotation);
    const Picture picture = take(c.out_width, c.out_height);
    EXPECT_GE(psnr(picture, path + ".ref.png"), c.min_psnr);
    renderer_->MediaFileClose(false);
  }
}

}  // namespace
}  // namespace vxapi_test
