// Which frame a snapshot at a time shows, in every container and at a
// variable rate. Every frame of these videos has its own grey level, so the
// level tells which frame came out.
#include "test_media.h"

#include <gtest/gtest.h>

#include <cmath>

namespace vxapi_test {
namespace {

// 50 frames at 25 per second, frame n at grey level 20 + 4 n, a keyframe
// every 25, B-frames between.
const std::string RAMP = "-f lavfi -i nullsrc=s=64x64:r=25:d=2,geq=lum='20+N*4':cb=128:cr=128 -pix_fmt yuv420p ";
// A fine fixed quantiser keeps the levels (lossless coding would leave out
// the B-frames).
const std::string H264 = "-c:v libx264 -qp 4 -g 25 -bf 3 -x264-params b-adapt=0:scenecut=0 ";

class exact_frame : public ::testing::Test {
 protected:
  // The frame number shown by a snapshot at `time`, read from its grey level;
  // -1 when the snapshot failed.
  int frame_at(const std::string& path, double time, int step = 4) {
    const int grey = centre_grey_at(renderer_, media_, path, time);
    if (grey < 0) return -1;
    const double luma = grey * 219.0 / 255.0 + 16;
    return static_cast<int>(std::lround((luma - 20) / step));
  }

  MediaFolder folder_;
  Renderer renderer_;
  vxMediaData media_;
};

TEST_F(exact_frame, every_container_gives_the_frame_shown_at_the_time) {
  struct Container {
    const char* name;
    std::string arguments;
  };
  const Container containers[] = {
      {"ramp.mp4", RAMP + H264},
      {"ramp.mkv", RAMP + H264},
      {"ramp.ts", RAMP + H264},
      {"ramp.m2ts", RAMP + H264 + "-f mpegts -mpegts_m2ts_mode 1 "},
      {"ramp.mpg", RAMP + "-c:v mpeg2video -qscale:v 1 -qmin 1 -g 25 -bf 2 -f vob "},
  };
  struct Case {
    double time;
    int frame;
  };
  const Case cases[] = {{0.0, 0},   {0.04, 1},  {0.52, 13},  {0.999, 24}, {1.0, 25},
                        {1.13, 28}, {1.54, 38}, {1.999, 49}, {500.0, 49}};
  for (const Container& container : containers) {
    const auto path = folder_.make(container.name, container.arguments);
    ASSERT_FALSE(path.empty()) << container.name;
    for (const Case& c : cases) {
      EXPECT_EQ(frame_at(path, c.time), c.frame) << container.name << " at " << c.time << " s";
    }
  }
}

TEST_F(exact_frame, a_variable_rate_gives_the_frame_on_screen_at_the_time) {
  // Frame n, at grey level 20 + 2 n, starts at 0.04 n s, one in three 20 ms
  // late: the gaps run 60, 20, 40 ms, while the container declares 20 ms for
  // every frame. B-frames that
  // nothing refers to make the decoder free to skip frames.
  const auto start = [](int n) { return 0.04 * n + (n % 3 == 1 ? 0.02 : 0.0); };
  const auto path = folder_.make("vfr.mkv",
                                 "-f lavfi -i nullsrc=s=64x64:r=25:d=4,geq=lum='20+N*2':cb=128:cr=128,settb=1/1000,"
                                 "setpts='(N*0.04+0.02*eq(mod(N\\,3)\\,1))/TB' -fps_mode passthrough -pix_fmt yuv420p "
                                 "-c:v libx264 -qp 4 -g 50 -bf 3 -x264-params b-adapt=0:b-pyramid=none:scenecut=0");
  ASSERT_FALSE(path.empty());
  for (int n = 0; n < 99; ++n) {
    // The last moment of each frame, and the first of every third.
    EXPECT_EQ(frame_at(path, start(n + 1) - 0.005, 2), n) << "just before frame " << n + 1;
    if (n % 3 == 0) {
      EXPECT_EQ(frame_at(path, start(n), 2), n) << "as frame " << n << " starts";
    }
  }
}

}  // namespace
}  // namespace vxapi_test
