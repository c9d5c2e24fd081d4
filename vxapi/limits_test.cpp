// Files that state more than they hold: each is refused before anything of
// the stated size is allocated, with a log line naming the limit and the
// file, while files of the same kinds that keep within the limits (a grid,
// tiles, a picture padded with a large hole) still render as an independent
// decoder sees them.
#include "test_media.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace vxapi_test {
namespace {

const std::string LIMIT_FIXTURES = VXAPI_TEST_DIR "/limit_fixtures.py";
const std::string STILL_FIXTURES_SCRIPT = VXAPI_TEST_DIR "/still_fixtures.py";
constexpr int REFUSED_SIZE = 6;

class limits : public ::testing::Test {
 protected:
  std::string make(const std::string& script, const std::string& kind, const std::string& extra = "") {
    const std::string path = folder_.file(kind + ".still");
    const std::string command = "/usr/bin/python3 " + script + " make " + kind + " '" + path + "'" + extra;
    return std::system(command.c_str()) == 0 ? path : std::string();
  }

  // PSNR of a width x height snapshot of the open media, turned as it asks,
  // against `reference`.
  double snapshot_psnr(int width, int height, const std::string& reference) {
    std::vector<uint8_t> pixels(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
    vxINSETSf insets;
    if (renderer_->MediaFileSnapshot(-1, pixels.data(), width, height, &insets, vxFlipNone, media_.rotation,
                                     vxAlphaOpaque) != 0) {
      return -1;
    }
    const std::string raw = folder_.file("snapshot.bgra");
    write_bytes(raw, pixels);
    const std::string text =
        command_output("/usr/bin/python3 " + STILL_FIXTURES_SCRIPT + " psnr '" + raw + "' " + std::to_string(width) +
                       " " + std::to_string(height) + " '" + reference + "'");
    return text.empty() ? -1 : std::stod(text);
  }

  MediaFolder folder_;
  Renderer renderer_;
  vxMediaData media_;
};

TEST_F(limits, a_stated_size_beyond_the_limits_is_refused_naming_the_limit_and_the_file) {
  struct Case {
    const char* kind;
    const char* limit;  // in the log line
  };
  const Case cases[] = {
      {"tiff_huge_tiles", "MiB a tile"},                            // 16384 x 16384 float tiles in 174 bytes
      {"heic_grid_beyond_ispe", "pixels"},                          // grid of 30000 x 30000, "ispe" 64 x 48
      {"heic_grid_of_many_tiles", "over the limit of 2048 tiles"},  // 255 x 255 references to one tile
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    const std::string path = make(LIMIT_FIXTURES, c.kind);
    ASSERT_FALSE(path.empty());
    ::testing::internal::CaptureStderr();
    const int rc = renderer_->MediaFileOpen(path, &media_, {}, 0);
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(rc, REFUSED_SIZE);
    EXPECT_NE(log.find(c.limit), std::string::npos) << log;
    EXPECT_NE(log.find(path), std::string::npos) << log;
  }
}

TEST_F(limits, grids_and_tiles_within_the_limits_render_as_another_decoder_sees_them) {
  struct Case {
    const char* kind;
    unsigned width, height;
    double min_psnr;
  };
  // A 2 x 2 grid of one HEVC tile, judged against the tile pasted four times;
  // float RGBA in tiles that overhang the picture, against the same ramp.
  const Case cases[] = {
      {"heic_grid_2x2", 128, 96, 35},
      {"tiff_float_rgba_tiled", 200, 120, 40},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    const std::string path = make(LIMIT_FIXTURES, c.kind);
    ASSERT_FALSE(path.empty());
    ASSERT_EQ(renderer_->MediaFileOpen(path, &media_, {}, 0), 0);
    EXPECT_EQ(media_.width, c.width);
    EXPECT_EQ(media_.height, c.height);
    EXPECT_GE(snapshot_psnr(static_cast<int>(c.width), static_cast<int>(c.height), path + ".ref.png"), c.min_psnr);
    EXPECT_GE(snapshot_psnr(static_cast<int>(c.width / 4), static_cast<int>(c.height / 4), path + ".ref.png"),
              c.min_psnr);
    renderer_->MediaFileClose(false);
  }
}

TEST_F(limits, a_picture_padded_with_a_gigabyte_hole_still_renders) {
  for (const char* kind : {"jpeg_rgb", "avif_plain", "heic_turned", "jxl"}) {
    SCOPED_TRACE(kind);
    const std::string path = folder_.file(std::string(kind) + ".still");
    const std::string reference = path + ".ref.png";
    ASSERT_EQ(std::system(("/usr/bin/python3 " + STILL_FIXTURES_SCRIPT + " make " + kind + " '" + path + "' '" +
                           reference + "'")
                              .c_str()),
              0);
    // A hole takes no disk; read whole, it would take a gigabyte of memory.
    std::filesystem::resize_file(path, std::uintmax_t{1} << 30);
    ASSERT_EQ(renderer_->MediaFileOpen(path, &media_, {}, 0), 0);
    const bool turned = media_.rotation % 180 != 0;
    EXPECT_GE(snapshot_psnr(turned ? 90 : 160, turned ? 160 : 90, reference), 40);
    renderer_->MediaFileClose(false);
  }
}

}  // namespace
}  // namespace vxapi_test
