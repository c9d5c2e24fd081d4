// What opening a video reports, held against what ffprobe finds with its
// full probe: frame rate, sound channels, alpha, the kind of media, and
// which of several picture streams is shown.
#include "test_media.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

namespace vxapi_test {
namespace {

// One entry of ffprobe's fully probed description of the first stream
// selected by `stream` (as "v:0").
std::string probed(const std::string& path, const std::string& stream, const std::string& entry) {
  // Runs ffprobe with the default writer set to print bare values, one per line, with the path
  // single-quoted for the shell, then strips trailing line ends; the channels check reads an empty
  // answer as no audio stream.
  std::string value = command_output("ffprobe -v error -select_streams " + stream + " -show_entries stream=" + entry +
                                     " -of default=nw=1:nk=1 '" + path + "'");
  while (!value.empty() && (value.back() == '\n' || value.back() == '\r')) value.pop_back();
  return value;
}

// Turns ffprobe's "num/den" form into a number, so "30000/1001" gives about 29.97 and "25/1" gives
// 25; a plain number goes through atof, and a zero or unreadable denominator such as "0/0" yields
// 0.
double rate_value(const std::string& rate) {
  const auto slash = rate.find('/');
  if (slash == std::string::npos) return std::atof(rate.c_str());
  const double den = std::atof(rate.c_str() + slash + 1);
  return den > 0 ? std::atof(rate.substr(0, slash).c_str()) / den : 0;
}

// ffprobe's frame rate: the average where it has one, else the real one.
double probed_rate(const std::string& path) {
  // A 0 average, as from "0/0", falls through to r_frame_rate.
  const double average = rate_value(probed(path, "v:0", "avg_frame_rate"));
  return average > 0 ? average : rate_value(probed(path, "v:0", "r_frame_rate"));
}

// Each test gets its own folder of generated media, a renderer and a media_ record; the tests read
// media_ after MediaFileOpen has filled it, even once the file is closed.
class video_metadata : public ::testing::Test {
 protected:
  // Opens `path` and takes a 16x12 snapshot with straight alpha at 0.5 s.
  Picture open_and_take(const std::string& path) {
    Picture picture;
    // On failure the picture keeps no pixels, which callers test with pixels.empty() to stop that
    // case.
    if (renderer_->MediaFileOpen(path, &media_, {}, 0) != 0) {
      ADD_FAILURE() << "cannot open " << path;
      return picture;
    }
    picture.width = 16;
    picture.height = 12;
    // Four bytes per pixel, 16*12*4 = 768, zeroed before the snapshot writes them.
    picture.pixels.assign(16 * 12 * 4, 0);
    vxINSETSf insets;
    EXPECT_EQ(renderer_->MediaFileSnapshot(0.5, picture.pixels.data(), 16, 12, &insets, vxFlipNone, 0, vxAlphaStraight),
              0)
        << path;
    // Closed before returning, so the next case can open another file; media_ is still checked
    // after this.
    renderer_->MediaFileClose(false);
    return picture;
  }

  MediaFolder folder_;
  Renderer renderer_;
  vxMediaData media_;
};

TEST_F(video_metadata, frame_rate_and_channels_match_the_full_probe) {
  // A 64x48 test pattern at 25 fps for 2 s, with a mono sine as the sound where a case adds it.
  const std::string clip = "-f lavfi -i testsrc=s=64x48:r=25:d=2 ";
  const std::string mono = "-f lavfi -i sine=d=2 -ac 1 ";
  struct Case {
    const char* name;
    std::string path;
  };
  const Case cases[] = {
      {"theora in ogg", folder_.make("clip.ogv", clip + mono + "-c:v libtheora -c:a libvorbis")},
      {"wmv2 in asf at 29.97", folder_.make("clip.wmv", clip + mono + "-r 30000/1001 -c:v wmv2 -c:a wmav2")},
      {"msmpeg4 in asf", folder_.make("clip.asf", clip + "-c:v msmpeg4")},
      // Its header leaves the layout to a program element inside the stream.
      {"mono aac with a program config element",
       folder_.make("pce.mp4", clip + mono + "-c:v libx264 -c:a aac -aac_pce 1")},
      {"stereo in mp4", folder_.make("stereo.mp4", clip + "-f lavfi -i sine=d=2 -ac 2 -c:v libx264 -c:a aac")},
  };
  for (const Case& c : cases) {
    ASSERT_FALSE(c.path.empty()) << c.name;
    // Only the open is needed to fill media_, so the file is closed at once before the probe runs.
    ASSERT_EQ(renderer_->MediaFileOpen(c.path, &media_, {}, 0), 0) << c.name;
    renderer_->MediaFileClose(false);
    const double rate = probed_rate(c.path);
    // Guards against comparing fps with the 0 that rate_value returns when neither rate is usable.
    ASSERT_GT(rate, 0) << c.name;
    EXPECT_NEAR(media_.fps, rate, 0.01) << c.name;
    const std::string channels = probed(c.path, "a:0", "channels");
    // The msmpeg4 case has no sound input, so ffprobe prints nothing and 0 channels are expected.
    EXPECT_EQ(media_.num_audio_channels, channels.empty() ? 0u : std::stoul(channels)) << c.name;
  }
}

TEST_F(video_metadata, alpha_in_a_side_stream_or_in_bgra_is_reported_and_kept) {
  // Opaque blue on the left half, fully transparent on the right.
  const std::string source =
      "-f lavfi -i color=c=black:s=64x48:r=25:d=1,format=rgba,"
      "geq=r='if(lt(X\\,32)\\,0\\,255)':g=0:b='if(lt(X\\,32)\\,255\\,0)':a='if(lt(X\\,32)\\,255\\,0)' ";
  struct Case {
    const char* name;
    std::string path;
  };
  const Case cases[] = {
      {"vp8 in webm", folder_.make("alpha8.webm", source + "-c:v libvpx -pix_fmt yuva420p -auto-alt-ref 0")},
      {"vp9 in webm", folder_.make("alpha9.webm", source + "-c:v libvpx-vp9 -pix_fmt yuva420p")},
      {"bgra huffyuv in avi", folder_.make("alpha.avi", source + "-c:v huffyuv -pix_fmt bgra")},
  };
  for (const Case& c : cases) {
    ASSERT_FALSE(c.path.empty()) << c.name;
    const Picture picture = open_and_take(c.path);
    ASSERT_FALSE(picture.pixels.empty()) << c.name;
    EXPECT_TRUE(media_.has_alpha_channel) << c.name;
    EXPECT_EQ(media_.content_type, vxContentVideo) << c.name;
    const Bgra left = picture.at(4, 6), right = picture.at(12, 6);
    // Margins such as above 245 and below 10 leave room for lossy coding at the edge of the alpha.
    EXPECT_GT(left.a, 245) << c.name;
    EXPECT_GT(left.b, 200) << c.name;
    EXPECT_LT(right.a, 10) << c.name;
  }
  // The same picture without alpha says so.
  const auto opaque = folder_.make("opaque.webm", source + "-c:v libvpx-vp9 -pix_fmt yuv420p");
  ASSERT_FALSE(opaque.empty());
  open_and_take(opaque);
  EXPECT_FALSE(media_.has_alpha_channel);
}

TEST_F(video_metadata, the_stream_a_player_shows_is_taken) {
  const std::string small_red = "-f lavfi -i color=c=red:s=64x48:r=25:d=1 ";
  const std::string large_blue = "-f lavfi -i color=c=blue:s=320x240:r=25:d=1 ";
  // A lime 640x480 single frame, larger than both colour streams, so taking it would fail the
  // width check.
  const auto cover = folder_.make("cover.png", "-f lavfi -i color=c=lime:s=640x480 -frames:v 1");
  ASSERT_FALSE(cover.empty());
  struct Case {
    const char* name;
    std::string path;
    unsigned width;  // of the stream shown, which is red
  };
  // Each file holds red at 64x48 beside a larger picture: blue marked not default while red is
  // default, both unmarked with red first, or the cover as an attached picture mapped first.
  const Case cases[] = {
      {"the default one, though smaller",
       folder_.make("default.mkv",
                    large_blue + small_red + "-map 0 -map 1 -c:v libx264 -disposition:v:0 0 -disposition:v:1 default"),
       64},
      {"the first without a default",
       folder_.make("first.mkv", small_red + large_blue +
                                     "-map 0 -map 1 -c:v libx264 -disposition:v:0 0 "
                                     "-disposition:v:1 0"),
       64},
      {"never a cover picture",
       folder_.make("cover.mp4", small_red + "-i '" + cover +
                                     "' -map 1 -map 0 -c:v:0 png -c:v:1 libx264 -disposition:v:0 attached_pic"),
       64},
  };
  for (const Case& c : cases) {
    ASSERT_FALSE(c.path.empty()) << c.name;
    const Picture picture = open_and_take(c.path);
    ASSERT_FALSE(picture.pixels.empty()) << c.name;
    EXPECT_EQ(media_.width, c.width) << c.name;
    // The centre of the 16x12 snapshot must be red; blue or lime would fail the red or blue bound.
    const Bgra middle = picture.at(8, 6);
    EXPECT_GT(middle.r, 200) << c.name;
    EXPECT_LT(middle.b, 60) << c.name;
  }
}

}  // namespace
}  // namespace vxapi_test
