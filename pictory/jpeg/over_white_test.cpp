// A snapshot with transparency, written as a JPEG and read back by
// libjpeg-turbo's decoder, shows white where it was transparent.
#include "over_white.h"
#include "write_jpeg.h"

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

#include "testing/temp_folder.h"

namespace pictory {
namespace {

TEST(over_white, transparent_areas_of_a_snapshot_come_out_white_in_the_jpeg) {
  const tessary::testing::TempFolder dir("pictory-white");

  // Dark lines on a transparent background whose stored colour is black:
  // left half transparent black, right half opaque dark grey.
  constexpr std::uint32_t WIDTH = 32, HEIGHT = 16;
  std::vector<std::uint8_t> pixels(WIDTH * HEIGHT * 4);
  for (std::uint32_t i = 0; i < WIDTH * HEIGHT; ++i) {
    const bool right = i % WIDTH >= WIDTH / 2;
    pixels[i * 4 + 0] = pixels[i * 4 + 1] = pixels[i * 4 + 2] = right ? 40 : 0;
    pixels[i * 4 + 3] = right ? 255 : 0;
  }
  const std::string out = (dir / "logo.jpg").string();
  ASSERT_TRUE(write_jpeg(pixels, pixels.size(), WIDTH, HEIGHT, out).has_value());

  std::ifstream in(out, std::ios::binary);
  std::vector<unsigned char> jpeg{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  const std::unique_ptr<void, int (*)(void*)> decoder(tjInitDecompress(), tjDestroy);
  std::vector<unsigned char> rgb(WIDTH * HEIGHT * 3);
  ASSERT_EQ(tjDecompress2(decoder.get(), jpeg.data(), jpeg.size(), rgb.data(), WIDTH, 0, HEIGHT, TJPF_RGB, 0), 0);
  const auto at = [&](std::uint32_t x, std::uint32_t y) { return rgb[(y * WIDTH + x) * 3 + 1]; };
  EXPECT_GE(at(4, 8), 250);       // was transparent black
  EXPECT_NEAR(at(28, 8), 40, 4);  // opaque grey kept
}

TEST(over_white, blends_partly_transparent_pixels_with_white) {
  struct Case {
    std::uint8_t colour, alpha, expected;
  };
  // colour · alpha/255 + 255 · (1 − alpha/255), rounded
  for (const Case c : {Case{0, 0, 255}, Case{0, 255, 0}, Case{0, 128, 127}, Case{200, 51, 244}, Case{255, 7, 255}}) {
    std::uint8_t pixel[4] = {c.colour, c.colour, c.colour, c.alpha};
    composite_over_white(pixel);
    EXPECT_EQ(pixel[0], c.expected) << int{c.colour} << "/" << int{c.alpha};
    EXPECT_EQ(pixel[3], 255);
  }
}

}  // namespace
}  // namespace pictory
