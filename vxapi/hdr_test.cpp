// HDR video comes out as the SDR picture it was made from. Each clip is made
// from an SDR still by ffmpeg's zscale (PQ or HLG, BT.2020, 10 bits); its
// snapshot is held, by PSNR after Pillow's resize, against that still, and
// so are two conversions ffmpeg makes of the same clip: zscale straight to
// BT.709, and zscale with the tonemap filter. A night whose own peak is at
// or below SDR white keeps its light white.
#include "test_media.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <sstream>

namespace vxapi_test {
namespace {

struct Score {
  double psnr = 0;
  double brightness = 0;  // mean relative to the source's
};

// Scores of `pictures` against `source`, as the script prints them.
std::vector<Score> scores(const std::string& source, int width, int height, const std::vector<std::string>& pictures) {
  std::string command = std::string("/usr/bin/python3 ") + VXAPI_TEST_DIR + "/hdr_psnr.py '" + source + "' " +
                        std::to_string(width) + " " + std::to_string(height);
  for (const auto& picture : pictures) command += " '" + picture + "'";
  std::istringstream lines(command_output(command));
  std::vector<Score> result;
  Score score;
  while (lines >> score.psnr >> score.brightness) result.push_back(score);
  return result;
}

TEST(hdr_video, comes_out_as_the_sdr_picture_it_was_made_from) {
  MediaFolder folder;
  const auto chart = folder.make("chart.png", "-f lavfi -i testsrc2=s=640x360 -frames:v 1");
  // A night with one small light at white: the picture's own peak is far
  // below white, and the light too few pixels to count in it.
  const auto night = folder.make("night.png",
                                 "-f lavfi -i color=c=0x0c0c0c:s=640x360,drawbox=x=300:y=160:w=6:h=6:c=white:t=fill"
                                 " -frames:v 1");
  ASSERT_FALSE(chart.empty());
  ASSERT_FALSE(night.empty());
  struct Case {
    const char* name;
    const std::string& source;
    const char* transfer;
    int sdr_white;  // cd/m² the source's white is given in the clip
    const char* metadata;
  };
  const Case cases[] = {
      {"PQ, white at 100 cd/m²", chart, "smpte2084", 100, ""},
      {"PQ, white at 400 cd/m² as its light level says", chart, "smpte2084", 400, ":max-cll=400,200"},
      {"PQ, white at 100 cd/m² as its light level says", chart, "smpte2084", 100, ":max-cll=100,50"},
      {"PQ, a night with a light at 100 cd/m²", night, "smpte2084", 100, ""},
      {"HLG", chart, "arib-std-b67", 100, ""},
      {"HLG, a night with a light at white", night, "arib-std-b67", 100, ""},
  };
  constexpr int WIDTH = 320, HEIGHT = 180;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string& source = c.source;
    const std::string transfer = c.transfer;
    const auto clip =
        folder.make("clip.mkv", "-loop 1 -i '" + source +
                                    "' -t 0.12 -r 25 -vf zscale=tin=709:pin=709:min=gbr:rin=pc:t=" + transfer +
                                    ":p=2020:m=2020_ncl:r=tv:npl=" + std::to_string(c.sdr_white) +
                                    ",format=yuv420p10le -c:v libx265 -preset ultrafast -x265-params "
                                    "log-level=error:colorprim=bt2020:transfer=" +
                                    transfer + ":colormatrix=bt2020nc:range=limited" + c.metadata);
    ASSERT_FALSE(clip.empty());
    const auto straight = folder.make("straight.png", "-i '" + clip +
                                                          "' -frames:v 1 -vf "
                                                          "zscale=t=bt709:p=709:m=709:r=tv:npl=100,format=gbrp,"
                                                          "format=rgb24");
    const auto tonemapped =
        folder.make("tonemapped.png", "-i '" + clip +
                                          "' -frames:v 1 -vf "
                                          "zscale=t=linear:npl=100,format=gbrpf32le,zscale=p=bt709,"
                                          "tonemap=tonemap=hable:desat=0,zscale=t=bt709,format=rgb24");
    ASSERT_FALSE(straight.empty());
    ASSERT_FALSE(tonemapped.empty());

    Renderer renderer;
    vxMediaData media;
    ASSERT_EQ(renderer->MediaFileOpen(clip, &media, {}, 0), 0);
    std::vector<uint8_t> pixels(size_t{WIDTH} * HEIGHT * 4);
    vxINSETSf insets;
    ASSERT_EQ(renderer->MediaFileSnapshot(0.1, pixels.data(), WIDTH, HEIGHT, &insets, vxFlipNone, 0, vxAlphaOpaque), 0);
    renderer->MediaFileClose(false);
    const auto snapshot = folder.file("snapshot.bgra");
    write_bytes(snapshot, pixels);

    if (&source == &night) {
      // Dark tones are held to the camera curve, darker than ffmpeg's display
      // curve makes them: only the light and the dark are judged here.
      const auto green = [&](size_t x, size_t y) { return pixels[(y * WIDTH + x) * 4 + 1]; };
      EXPECT_GE(green(151, 81), 230) << "the light (white in the source) is dimmed";
      EXPECT_LE(green(10, 10), 12) << "the night (12 in the source) is lifted";
      continue;
    }
    const auto result = scores(source, WIDTH, HEIGHT, {snapshot, straight, tonemapped});
    ASSERT_EQ(result.size(), 3u);
    const double best_reference = std::max(result[1].psnr, result[2].psnr);
    EXPECT_GE(result[0].psnr, best_reference - 2.0)
        << "ffmpeg: " << result[1].psnr << " dB straight, " << result[2].psnr << " dB tone-mapped";
    EXPECT_NEAR(result[0].brightness, 1.0, 0.1);
  }
}

}  // namespace
}  // namespace vxapi_test
