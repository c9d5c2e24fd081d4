// Stills of every format the renderer reads, each made by its own tool and
// judged against Pillow's decode (or the tool's source picture) with the
// orientation applied and scaled by Pillow to the same size.
#include "test_media.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace vxapi_test {
namespace {

const std::string FIXTURES = STILL_FIXTURES;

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
        "/usr/bin/python3 " + FIXTURES + " make " + kind + " '" + path + "' '" + path + ".ref.png'";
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

  // Against `reference` scaled by Pillow's bilinear filter, or by its box
  // average (`scaling` "box").
  double psnr(const Picture& picture, const std::string& reference, const std::string& scaling = "bilinear") {
    const std::string raw = folder_.file("snapshot.bgra");
    write_bytes(raw, picture.pixels);
    const std::string text =
        output_of("/usr/bin/python3 " + FIXTURES + " psnr '" + raw + "' " + std::to_string(picture.width) + " " +
                  std::to_string(picture.height) + " '" + reference + "' " + scaling);
    return text.empty() ? -1 : std::stod(text);
  }

  struct Case {
    const char* kind;
    const char* codec;
    unsigned width, height;  // stored size, as reported
    int rotation;
    int out_width, out_height;
    double min_psnr;  // wrong turns, crops, channels or levels stay far below
  };

  // Makes the fixture, checks what opening it reports and its snapshot.
  void check(const Case& c) {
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

  MediaFolder folder_;
  Renderer renderer_;
  vxMediaData media_;
};

TEST_F(still_formats, every_format_comes_out_upright_with_its_colours) {
  const Case cases[] = {
      {"png_orientation_6", "png", 480, 270, 90, 90, 160, 40},
      {"png16_rgba_exif_after_pixels", "png", 480, 270, 90, 90, 160, 40},
      {"png_rgb_trns", "png", 480, 270, 0, 160, 90, 40},
      {"webp_orientation_6", "webp", 480, 270, 90, 90, 160, 40},
      {"webp_animated_orientation_6", "webp", 480, 270, 90, 90, 160, 40},
      {"webp_animated_lossy", "webp", 480, 270, 0, 160, 90, 40},
      {"tiff_orientation_6", "tiff", 480, 270, 90, 90, 160, 40},
      {"jpeg_orientation_5", "mjpeg", 480, 270, 270, 90, 160, 40},
      {"jpeg_rgb", "mjpeg", 480, 270, 0, 160, 90, 40},
      {"jpeg_grey", "mjpeg", 512, 64, 0, 256, 32, 40},
      {"jpeg_cmyk", "mjpeg", 480, 270, 0, 160, 90, 40},
      {"jpeg_sampled_2x1,1x2,1x1", "mjpeg", 480, 270, 0, 160, 90, 40},
      {"jpeg_sampled_1x1,2x2,2x2", "mjpeg", 480, 270, 0, 160, 90, 40},
      {"jpeg_sampled_2x2,2x2,1x1", "mjpeg", 480, 270, 0, 160, 90, 40},
      {"tiff_grey", "tiff", 512, 64, 0, 256, 32, 40},
      {"tiff_tiled", "tiff", 480, 270, 0, 160, 90, 40},
      {"tiff_float", "tiff", 512, 64, 0, 256, 32, 40},
      {"tiff_12bit_rgb", "tiff", 480, 270, 0, 160, 90, 40},
      {"tiff_12bit_grey", "tiff", 512, 64, 0, 256, 32, 40},
      {"tiff_12bit_grey_tiled", "tiff", 512, 64, 0, 256, 32, 40},
      {"heic_turned", "hevc", 480, 270, 270, 90, 160, 40},
      {"avif_plain", "av1", 480, 270, 0, 160, 90, 40},
      {"jxl", "jpegxl", 480, 270, 0, 160, 90, 40},
  };
  for (const Case& c : cases) check(c);
}

// Mirror and crop as libheif applies them and producers mean them (avifenc's
// own options; heif-enc's files given the boxes afterwards): heif-convert's
// decode is the reference.
TEST_F(still_formats, heif_mirror_and_crop_show_what_libheif_shows) {
  const Case cases[] = {
      {"avif_imir0", "av1", 480, 270, 180, 160, 90, 40},  // top to bottom
      {"avif_imir1", "av1", 480, 270, 0, 160, 90, 40},    // left to right
      {"heic_imir0", "hevc", 480, 270, 180, 160, 90, 40},
      {"heic_irot_imir1", "hevc", 480, 270, 90, 90, 160, 40},
      {"avif_crop", "av1", 400, 200, 0, 200, 100, 40},
      {"heic_crop", "hevc", 400, 200, 0, 200, 100, 40},
      {"avif_crop_irot_imir", "av1", 400, 200, 270, 100, 200, 40},
  };
  for (const Case& c : cases) check(c);
}

// Pictures stored in another colour space than sRGB, judged against
// Pillow's ImageCms showing the same stored pixels (or against the sRGB
// picture the file was made from). Shown as stored, each stays below 20 dB.
TEST_F(still_formats, colour_profiles_are_converted_to_srgb) {
  const Case cases[] = {
      {"jpeg_p3", "mjpeg", 480, 270, 0, 160, 90, 38},
      {"png_adobe_rgb", "png", 480, 270, 0, 160, 90, 38},
      {"webp_rec2020", "webp", 480, 270, 0, 160, 90, 38},
      {"tiff_channel_swap", "tiff", 480, 270, 0, 160, 90, 38},
      {"heic_p3", "hevc", 480, 270, 0, 160, 90, 38},
      {"avif_p3_nclx", "av1", 480, 270, 0, 160, 90, 38},
      {"avif_rec2020_nclx", "av1", 480, 270, 0, 160, 90, 38},
      {"jxl_p3", "jpegxl", 480, 270, 0, 160, 90, 38},
      // Reduced in linear light, which averages the blue edge brighter than
      // the reference's reduction in sRGB does (37 dB between the two).
      {"png16_acescg", "png", 480, 270, 0, 160, 90, 34},
  };
  for (const Case& c : cases) check(c);
}

// Interlaced PNGs of every colour type, read a pass at a time. The lower
// half of most inverts every other row: a pixel of any pass put in the wrong
// place or missed shows at full size, and at each whole reduction (1/2,
// 1/8) the snapshot is the box average of every pass's pixels, which
// Pillow's box reduction of its own decode is.
TEST_F(still_formats, interlaced_pngs_keep_every_pass_at_every_reduction) {
  struct Case {
    const char* kind;
    int width, height;  // stored size
    int rotation;
  };
  const Case cases[] = {
      {"png_interlaced_rgb", 304, 200, 0},
      {"png_interlaced_rgba", 304, 200, 0},
      {"png_interlaced_rgba16_exif_after_pixels", 304, 200, 90},
      {"png_interlaced_palette_trns", 304, 200, 0},
      {"png_interlaced_grey16", 304, 200, 0},
      {"png_interlaced_grey1", 304, 200, 0},
      {"png_interlaced_adobe_rgb", 304, 200, 0},
      {"png_interlaced_tiny", 5, 3, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    const std::string path = make(c.kind);
    ASSERT_FALSE(path.empty());
    ASSERT_EQ(renderer_->MediaFileOpen(path, &media_, {}, 0), 0);
    EXPECT_EQ(media_.codec, "png");
    EXPECT_EQ(media_.width, static_cast<unsigned>(c.width));
    EXPECT_EQ(media_.height, static_cast<unsigned>(c.height));
    EXPECT_EQ(media_.rotation, c.rotation);
    const bool turned = c.rotation % 180 != 0;
    const int seen_width = turned ? c.height : c.width, seen_height = turned ? c.width : c.height;
    for (int divisor : {1, 2, 8}) {
      if (seen_width % divisor != 0 || seen_height % divisor != 0) continue;
      SCOPED_TRACE(divisor);
      const Picture picture = take(seen_width / divisor, seen_height / divisor);
      // Sixteen bits brought to eight, and a profile applied once reduced,
      // cost a few dB; one pass missed or misplaced costs tens.
      EXPECT_GE(psnr(picture, path + ".ref.png", "box"), 42);
    }
    renderer_->MediaFileClose(false);
  }
}

TEST_F(still_formats, alpha_is_reported_only_where_something_shows_through) {
  struct Case {
    const char* name;
    const char* pillow;  // Python making `out` with Pillow's Image
    bool alpha;
  };
  // Two colours, red left and blue right; the transparent ones make blue
  // the transparent entry.
  const std::string two =
      "im = Image.new('P', (32, 24), 0); im.putpalette([255, 0, 0, 0, 0, 255]); "
      "im.paste(1, (16, 0, 32, 24)); ";
  const Case cases[] = {
      {"opaque.png", "im.save(out)", false},
      {"trns.png", "im.save(out, transparency=1)", true},
      {"opaque.gif", "im.save(out)", false},
      {"transparent.gif", "im.save(out, transparency=1)", true},
      {"rgba.png", "im.convert('RGBA').save(out)", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = folder_.file(c.name);
    const std::string command =
        "/usr/bin/python3 -c \"from PIL import Image; out = '" + path + "'; " + two + c.pillow + "\"";
    ASSERT_EQ(std::system(command.c_str()), 0);
    ASSERT_EQ(renderer_->MediaFileOpen(path, &media_, {}, 0), 0);
    EXPECT_EQ(media_.content_type, vxContentImage);
    EXPECT_EQ(media_.has_alpha_channel, c.alpha);
  }
}

// An animation is placed whole, so a GIF has alpha when any of its pictures,
// composed on the screen, shows through: a transparent colour used on a
// cleared screen, or a screen a picture leaves uncovered. Transparency that
// only leaves an earlier picture in view does not count. The reference is
// Pillow composing every picture.
TEST_F(still_formats, an_animated_gif_has_alpha_when_any_of_its_pictures_shows_through) {
  struct Case {
    const char* kind;
    bool shows_through;  // what the case is made to show
  };
  const Case cases[] = {
      {"cleared", true},         {"local_table_later", true}, {"corner_on_clear_screen", true},
      {"over_the_first", false}, {"declared_unused", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    const std::string path = folder_.file(std::string(c.kind) + ".gif");
    const std::string reference = output_of("/usr/bin/python3 " + FIXTURES + " gif " + c.kind + " '" + path + "'");
    ASSERT_EQ(reference, c.shows_through ? "1\n" : "0\n");
    ASSERT_EQ(renderer_->MediaFileOpen(path, &media_, {}, 0), 0);
    EXPECT_EQ(media_.content_type, vxContentImage);
    EXPECT_EQ(media_.has_alpha_channel, c.shows_through);
  }
}

TEST_F(still_formats, an_animated_png_is_a_picture_as_an_animated_gif_is) {
  struct Case {
    const char* name;
    int frames;
    int content_type;
  };
  for (const Case& c : {Case{"one.png", 1, vxContentImage}, Case{"three.png", 3, vxContentImage}}) {
    SCOPED_TRACE(c.name);
    const std::string path = folder_.make(
        c.name, "-f lavfi -i " + quadrants("64x48", ":r=5") + " -frames:v " + std::to_string(c.frames) + " -f apng");
    ASSERT_FALSE(path.empty());
    ASSERT_EQ(renderer_->MediaFileOpen(path, &media_, {}, 0), 0);
    EXPECT_EQ(media_.content_type, c.content_type);
    const Picture picture = take(32, 24);
    const Bgra red = picture.at(4, 4);  // top left quadrant
    EXPECT_GT(red.r, 240);
    EXPECT_LT(red.g, 15);
  }
}

TEST_F(still_formats, five_bit_colours_reach_full_intensity) {
  struct Case {
    const char* name;
    const char* encoding;
  };
  const Case cases[] = {
      {"video1.avi", "-c:v msvideo1"},
      {"rle.mov", "-c:v qtrle -pix_fmt rgb555be"},
      {"rpza.mov", "-c:v rpza"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = folder_.make(c.name, "-f lavfi -i " + quadrants("64x48") + " -frames:v 1 " + c.encoding);
    ASSERT_FALSE(path.empty());
    // FFmpeg's own conversion of the decoded frame is the reference.
    const std::string reference = folder_.make(std::string(c.name) + ".ref.png", "-i '" + path + "' -pix_fmt rgb24");
    ASSERT_FALSE(reference.empty());
    ASSERT_EQ(renderer_->MediaFileOpen(path, &media_, {}, 0), 0);
    // At the stored size, so that no scaling filter stands between the two.
    const Picture picture = take(64, 48);
    const Bgra white = picture.at(56, 40);  // bottom right quadrant
    EXPECT_EQ(white.r + white.g + white.b, 3 * 255);
    EXPECT_GE(psnr(picture, reference), 40);
    renderer_->MediaFileClose(false);
  }
}

}  // namespace
}  // namespace vxapi_test
