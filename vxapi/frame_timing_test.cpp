// Which frame a snapshot shows in files whose timing is awkward: B-frames
// whose packets carry no decoding time, a stream that starts late, a file
// that cannot seek, packed B-frames. The reference is ffmpeg's own frame
// list: its presentation times and, for each listed frame, the grey level
// ffmpeg decodes at the picture's centre.
#include "test_media.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <sstream>

namespace vxapi_test {
namespace {

// ffmpeg's frames of the first video stream in presentation order.
struct FrameList {
  std::vector<double> times;  // presentation time in seconds, NaN when ffmpeg has none
  std::vector<int> greys;     // full-range grey at the centre
};

FrameList frame_list(const std::string& path) {
  FrameList list;
  std::istringstream times(
      command_output("ffprobe -v error -select_streams v:0 -show_entries "
                     "frame=best_effort_timestamp_time -of csv=p=0 '" +
                     path + "'"));
  // Side data of a frame prints as lines of its own, which are empty here.
  for (std::string line; std::getline(times, line);) {
    if (line.empty() || line == ",") continue;
    list.times.push_back(line.rfind("N/A", 0) == 0 ? std::numeric_limits<double>::quiet_NaN()
                                                   : std::strtod(line.c_str(), nullptr));
  }
  const std::string greys = command_output("ffmpeg -v error -nostdin -i '" + path +
                                           "' -map 0:v:0 -vf crop=4:4:iw/2-2:ih/2-2,scale=1:1 -pix_fmt gray "
                                           "-f rawvideo -");
  for (unsigned char grey : greys) list.greys.push_back(grey);
  return list;
}

// The index in `list` of the frame on screen `seconds` after the first
// frame. A frame ffmpeg gives no time (the last of a packed stream) follows
// the one before it.
int frame_on_screen(const FrameList& list, double seconds) {
  const double first = list.times.front();
  int shown = 0;
  double previous = first;
  for (size_t i = 0; i < list.times.size(); ++i) {
    const double time = std::isnan(list.times[i]) ? previous : list.times[i];
    if (time - first <= seconds + 1e-6) shown = static_cast<int>(i);
    previous = time;
  }
  return shown;
}

// The index in `list` of the frame whose grey is nearest `grey`, -1 when
// none is within the rounding of the two decoders.
int frame_of_grey(const FrameList& list, int grey) {
  int best = -1;
  int distance = 3;
  for (size_t i = 0; i < list.greys.size(); ++i) {
    if (std::abs(list.greys[i] - grey) < distance) {
      distance = std::abs(list.greys[i] - grey);
      best = static_cast<int>(i);
    }
  }
  return best;
}

// 50 frames at 25 per second; the centre of frame n has the grey 20 + 4 n
// (video levels), the rest moves so that encoders choose B-frames.
const std::string RAMP =
    "-f lavfi -i nullsrc=s=64x64:r=25:d=2,geq=lum='if(lt(abs(X-32)\\,12)*lt(abs(Y-32)\\,12)\\,20+N*4\\,"
    "128+100*sin(X/3+Y/5+N/10))':cb=128:cr=128 -pix_fmt yuv420p ";
// The same at 24000/1001 frames per second, as film transfers run.
const std::string FILM_RAMP =
    "-f lavfi -i nullsrc=s=64x64:r=24000/1001:d=2,geq=lum='if(lt(abs(X-32)\\,12)*lt(abs(Y-32)\\,12)\\,20+N*4\\,"
    "128+100*sin(X/3+Y/5+N/10))':cb=128:cr=128 -pix_fmt yuv420p ";
const std::string H264 = "-c:v libx264 -qp 4 -g 25 -bf 3 -x264-params b-adapt=0:scenecut=0 ";
const std::string HEVC =
    "-c:v libx265 -x265-params log-level=error:qp=4:keyint=25:min-keyint=25:bframes=3:b-adapt=0:scenecut=0 ";

class frame_timing : public ::testing::Test {
 protected:
  // The index in `list` of the frame a snapshot at `time` shows; -1 when the
  // snapshot failed or matches no frame.
  int snapshot_frame(const std::string& path, const FrameList& list, double time) {
    const int grey = centre_grey_at(renderer_, media_, path, time);
    if (grey < 0) return -1;
    return frame_of_grey(list, grey);
  }

  // Makes `name` by piping ffmpeg's output through a pipe, which leaves the
  // container without an index to seek by.
  std::string make_streamed(const std::string& name, const std::string& arguments) {
    const std::string out = folder_.file(name);
    const auto ran = tessary::testing::run_ffmpeg(arguments + " - | cat > " + tessary::testing::shell_quoted(out));
    if (!ran) ADD_FAILURE() << ran.error();
    return ran ? out : std::string();
  }

  MediaFolder folder_;
  Renderer renderer_;
  vxMediaData media_;
};

TEST_F(frame_timing, awkward_timing_gives_the_frame_ffmpeg_lists_at_the_time) {
  struct Fixture {
    std::string name;
    std::string path;
  };
  const std::string packed = folder_.make("packed_encoded.avi", RAMP + "-c:v libxvid -bf 2 -qscale:v 2 -g 25");
  ASSERT_FALSE(packed.empty());
  const std::string film = folder_.make("film_encoded.avi", FILM_RAMP + "-c:v libxvid -bf 2 -qscale:v 2 -g 250");
  ASSERT_FALSE(film.empty());
  const Fixture fixtures[] = {
      {"hevc with B-frames in mkv", folder_.make("hevc.mkv", RAMP + HEVC)},
      // A search ends as soon as what MP4 and the codec say of their order
      // proves no later packet is shown by then.
      {"h264 with B-frames in mp4", folder_.make("bframes.mp4", RAMP + H264)},
      {"hevc with B-frames in mp4", folder_.make("hevc.mp4", RAMP + HEVC + "-tag:v hvc1")},
      {"vp9 in webm", folder_.make("vp9.webm", RAMP + "-c:v libvpx-vp9 -deadline realtime -crf 4 -b:v 0 -g 25")},
      {"mkv starting at 21 ms", folder_.make("late21.mkv", RAMP + H264 + "-output_ts_offset 0.021")},
      {"mkv starting at 2.88 s", folder_.make("late288.mkv", RAMP + H264 + "-output_ts_offset 2.88")},
      {"mkv without an index", make_streamed("streamed.mkv", RAMP + H264 + "-f matroska")},
      {"mkv without an index starting at 2.88 s",
       make_streamed("streamed288.mkv", RAMP + H264 + "-output_ts_offset 2.88 -f matroska")},
      // A packet per frame slot, as cameras write: the P-frame and the first
      // B-frame share a packet, a placeholder follows.
      {"avi with packed B-frames",
       folder_.make("packed.avi", "-i '" + packed + "' -c copy -bsf:v setts=ts=N -vtag XVID")},
      {"avi with packed B-frames at 23.976 fps",
       folder_.make("film.avi", "-i '" + film + "' -c copy -bsf:v setts=ts=N -vtag XVID")},
  };
  // Also each frame's own time at 23.976 fps (n × 1001/24000 s), which
  // rounding can put a hair before or after the frame.
  const double times[] = {0.0,  0.04, 0.3,   0.52,      0.7,      0.999,      1.0,    1.13,
                          1.54, 1.8,  500.0, 1.1261261, 1.126126, 1.16783783, 0.5005, 1.042708};
  for (const Fixture& fixture : fixtures) {
    ASSERT_FALSE(fixture.path.empty()) << fixture.name;
    const FrameList list = frame_list(fixture.path);
    ASSERT_GE(list.times.size(), 45u) << fixture.name;
    ASSERT_EQ(list.times.size(), list.greys.size()) << fixture.name;
    for (double time : times) {
      EXPECT_EQ(snapshot_frame(fixture.path, list, time), frame_on_screen(list, time))
          << fixture.name << " at " << time << " s";
    }
  }
}

// Packed B-frames in AVI as DivX and Xvid files hold them (packed_avi.py):
// a chunk per slot on screen, 7-byte placeholders, keyframes every half
// second, and from encoders that wait for the picture their B-frames refer
// to, an empty chunk after the first picture. FFmpeg's own frame list loses
// that chunk, so the reference is the frame number each picture carries in
// its grey, against the slot of its chunk.
TEST_F(frame_timing, packed_b_frames_in_avi_show_the_picture_of_each_chunk) {
  struct Case {
    const char* name;
    int b_frames;
    const char* packing;  // packed_avi.py's options
    int delay;            // empty chunks after the first picture
  };
  const Case cases[] = {
      {"one B-frame", 1, "", 0},
      {"two B-frames with sound", 2, "--sound", 0},
      {"two B-frames after a delay chunk", 2, "--delay 1 --sound", 1},
      {"one B-frame after a delay chunk, 8-byte placeholders", 1, "--delay 1 --placeholder 8", 1},
  };
  const double slot = 1001.0 / 24000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string b_frames = std::to_string(c.b_frames);
    const std::string encoded =
        folder_.make("xvid" + b_frames + ".avi", FILM_RAMP + "-c:v libxvid -bf " + b_frames + " -qscale:v 2 -g 12");
    ASSERT_FALSE(encoded.empty());
    const std::string unpacked =
        folder_.make("xvid" + b_frames + ".m4v", "-i '" + encoded + "' -c copy -bsf:v mpeg4_unpack_bframes");
    ASSERT_FALSE(unpacked.empty());
    const std::string path = folder_.file("packed.avi");
    const std::string pack =
        "/usr/bin/python3 " VXAPI_TEST_DIR "/packed_avi.py '" + unpacked + "' '" + path + "' " + c.packing;
    ASSERT_EQ(std::system(pack.c_str()), 0);
    for (int chunk = 0; chunk < 40; ++chunk) {
      const int picture = std::max(0, chunk - c.delay);
      // The chunk's own time, and halfway to the next.
      for (const double time : {chunk * slot, (chunk + 0.5) * slot}) {
        const int grey = centre_grey_at(renderer_, media_, path, time);
        ASSERT_GE(grey, 0) << time << " s";
        EXPECT_EQ(std::lround((grey * 219.0 / 255 + 16 - 20) / 4), picture)
            << "chunk " << chunk << " at " << time << " s";
      }
    }
  }
}

TEST_F(frame_timing, the_default_frame_of_a_late_start_is_a_tenth_into_the_video) {
  // Without an index the length is unknown, and the default is the first
  // frame; that must still be found where the stream starts.
  const std::string paths[] = {
      folder_.make("late288.mkv", RAMP + H264 + "-output_ts_offset 2.88"),
      make_streamed("streamed288.mkv", RAMP + H264 + "-output_ts_offset 2.88 -f matroska"),
  };
  for (const std::string& path : paths) {
    ASSERT_FALSE(path.empty());
    const FrameList list = frame_list(path);
    ASSERT_FALSE(list.times.empty());
    const int shown = snapshot_frame(path, list, -1.0);
    EXPECT_EQ(shown, frame_on_screen(list, 0.1 * media_.duration)) << path;
  }
}

}  // namespace
}  // namespace vxapi_test
