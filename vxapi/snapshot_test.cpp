// Snapshots through the public calls: which frame, where its pixels land,
// and what their colours and alpha are.
#include "test_media.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

namespace vxapi_test {
namespace {

enum Colour { Red, Lime, Blue, White };

::testing::AssertionResult looks_like(const Bgra& p, Colour colour) {
  static constexpr int EXPECTED[4][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};
  const int* rgb = EXPECTED[colour];
  // A channel within 39 of the expected value counts as a match, so lossy or subsampled pictures
  // still match while the four colours, which differ by 255 in at least one channel, stay apart.
  if (std::abs(p.r - rgb[0]) < 40 && std::abs(p.g - rgb[1]) < 40 && std::abs(p.b - rgb[2]) < 40) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "pixel r=" << p.r << " g=" << p.g << " b=" << p.b << " is not colour "
                                       << colour;
}

// The colours at the centres of the four quadrants: top left, top right,
// bottom left, bottom right.
void expect_quadrants(const Picture& picture, const std::array<Colour, 4>& expected) {
  // Samples at the quarter points, each in the middle of its quadrant: for 40 × 30 they are (10,
  // 7), (30, 7), (10, 22) and (30, 22).
  const int x0 = picture.width / 4, x1 = picture.width * 3 / 4;
  const int y0 = picture.height / 4, y1 = picture.height * 3 / 4;
  EXPECT_TRUE(looks_like(picture.at(x0, y0), expected[0])) << "top left";
  EXPECT_TRUE(looks_like(picture.at(x1, y0), expected[1])) << "top right";
  EXPECT_TRUE(looks_like(picture.at(x0, y1), expected[2])) << "bottom left";
  EXPECT_TRUE(looks_like(picture.at(x1, y1), expected[3])) << "bottom right";
}

// Inserts an EXIF segment carrying `orientation` right after the start marker.
std::vector<uint8_t> with_orientation(std::vector<uint8_t> jpeg, uint8_t orientation) {
  const std::vector<uint8_t> segment = {0xFF, 0xE1, 0x00, 34,   'E', 'x', 'i', 'f', 0,    0,  // APP1, "Exif"
                                        'M',  'M',  0x00, 0x2A, 0,   0,   0,   8,  // big-endian TIFF, IFD at 8
                                        0x00, 0x01,                                // one entry
                                        0x01, 0x12, 0x00, 0x03, 0,   0,   0,   1,   0x00, orientation,
                                        0,    0,               // Orientation, SHORT
                                        0,    0,    0,    0};  // no next IFD
  // Offset 2 puts the segment just after the two-byte start marker, ahead of every segment already
  // in the file. The length 34 counts its own two bytes and everything after them to the end of
  // the segment, so adding a field means raising it.
  jpeg.insert(jpeg.begin() + 2, segment.begin(), segment.end());
  return jpeg;
}

struct Request {
  // Half a second in by default; 40 × 30 keeps the 4:3 shape of the test pictures.
  double time = 0.5;
  int width = 40, height = 30;
  vxINSETSf insets{};
  vxFlipMode flip = vxFlipNone;
  int rotation = 0;  // -1: the media's own
  vxAlphaType alpha = vxAlphaStraight;
};

class snapshot : public ::testing::Test {
 protected:
  // Opens `path`, takes one snapshot and closes; fails the test on any error.
  Picture take(const std::string& path, Request request) {
    Picture picture;
    if (renderer_->MediaFileOpen(path, &media_, {}, 0) != 0) {
      ADD_FAILURE() << "cannot open " << path;
      return picture;
    }
    // -1 can only be resolved after the open, because media_ holds the media's own rotation only
    // once MediaFileOpen has filled it.
    const int rotation = request.rotation == -1 ? media_.rotation : request.rotation;
    picture.width = request.width;
    picture.height = request.height;
    picture.pixels.assign(static_cast<size_t>(request.width * request.height * 4), 0);
    const int rc = renderer_->MediaFileSnapshot(request.time, picture.pixels.data(), request.width, request.height,
                                                &request.insets, request.flip, rotation, request.alpha);
    EXPECT_EQ(rc, 0) << path;
    // Closing after each snapshot can hand an open video to the renderer's keeper, so the next
    // take of the same path may reuse its decoder.
    renderer_->MediaFileClose(false);
    return picture;
  }

  MediaFolder folder_;
  Renderer renderer_;
  vxMediaData media_;
};

TEST_F(snapshot, rotates_then_flips_stills_and_video_alike) {
  struct Case {
    int rotation;
    vxFlipMode flip;
    std::array<Colour, 4> quadrants;
  };
  // At 0 the quadrants hold red, lime, blue and white, and turns are clockwise: at 90 the
  // bottom-left blue moves to the top left. The turn comes before the flip: 90 gives {Blue, Red,
  // White, Lime}, and a horizontal flip then gives {Red, Blue, Lime, White}.
  const Case cases[] = {
      {0, vxFlipNone, {Red, Lime, Blue, White}},       {90, vxFlipNone, {Blue, Red, White, Lime}},
      {180, vxFlipNone, {White, Blue, Lime, Red}},     {270, vxFlipNone, {Lime, White, Red, Blue}},
      {0, vxFlipHorizontal, {Lime, Red, White, Blue}}, {0, vxFlipVertical, {Blue, White, Red, Lime}},
      {0, vxFlipBoth, {White, Blue, Lime, Red}},       {90, vxFlipHorizontal, {Red, Blue, Lime, White}},
      {-90, vxFlipNone, {Lime, White, Red, Blue}},
  };
  const auto still = folder_.make("quadrants.png", "-f lavfi -i " + quadrants("64x48") + " -frames:v 1");
  const auto video = folder_.make(
      "quadrants.mp4", "-f lavfi -i " + quadrants("320x240", ":r=25:d=2") + " -pix_fmt yuv420p -c:v libx264");
  ASSERT_FALSE(still.empty());
  ASSERT_FALSE(video.empty());
  for (const auto& path : {still, video}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(path + " rotation " + std::to_string(c.rotation) + " flip " + std::to_string(c.flip));
      // A quarter turn swaps the requested width and height, so the 40 × 30 box becomes 30 × 40
      // and matches the turned picture's shape.
      const bool turned = c.rotation % 180 != 0;
      Request request;
      request.rotation = c.rotation;
      request.flip = c.flip;
      request.width = turned ? 30 : 40;
      request.height = turned ? 40 : 30;
      expect_quadrants(take(path, request), c.quadrants);
    }
  }
}

TEST_F(snapshot, insets_crop_the_picture_as_the_viewer_sees_it) {
  const auto still = folder_.make("quadrants.png", "-f lavfi -i " + quadrants("64x48") + " -frames:v 1");
  ASSERT_FALSE(still.empty());
  Request request;
  // On the 64 × 48 still, cutting 24 from the top and 32 from the left leaves the bottom-right
  // quadrant, which is all white.
  request.insets = {.top = 24, .bottom = 0, .left = 32, .right = 0};
  expect_quadrants(take(still, request), {White, White, White, White});
  // Turned a quarter clockwise the viewer sees blue and red on top, white and
  // lime below; the right half of that is red over lime.
  request.insets = {.top = 0, .bottom = 0, .left = 24, .right = 0};
  request.rotation = 90;
  // The viewer's picture is 48 × 64; cutting 24 from its left leaves 24 × 64, and 12 × 32 keeps
  // that shape.
  request.width = 12;
  request.height = 32;
  expect_quadrants(take(still, request), {Red, Red, Lime, Lime});
  // Turned 270, the viewer sees lime and white on top and red and blue below; cutting 32 from the
  // top of the 48 × 64 view leaves 48 × 32 of red beside blue, drawn at 24 × 16.
  request.insets = {.top = 32, .bottom = 0, .left = 0, .right = 0};
  request.rotation = 270;
  request.width = 24;
  request.height = 16;
  expect_quadrants(take(still, request), {Red, Blue, Red, Blue});
}

TEST_F(snapshot, a_photo_turned_by_exif_is_cropped_on_the_viewers_side) {
  const auto plain = folder_.make("photo.jpg", "-f lavfi -i " + quadrants("800x600") + " -frames:v 1 -q:v 2");
  ASSERT_FALSE(plain.empty());
  const auto path = folder_.file("turned.jpg");
  write_bytes(path, with_orientation(read_bytes(plain), 6));
  // Upright the photo is 600 x 800: blue and red on top, white and lime
  // below. Cropping the viewer's left half leaves red over lime.
  Request request;
  // Rotation -1 takes the turn the EXIF tag gives, so the insets apply to the upright 600 × 800
  // picture: 300 is half its width, and 30 × 80 keeps the 300 × 800 that remains in proportion.
  request.rotation = -1;
  request.insets = {.top = 0, .bottom = 0, .left = 300, .right = 0};
  request.width = 30;
  request.height = 80;
  expect_quadrants(take(path, request), {Red, Red, Lime, Lime});
  // Cutting 400 from the top keeps the lower half, 600 × 400 of white beside lime, drawn at 60 ×
  // 40.
  request.insets = {.top = 400, .bottom = 0, .left = 0, .right = 0};
  request.width = 60;
  request.height = 40;
  expect_quadrants(take(path, request), {White, Lime, White, Lime});
}

TEST_F(snapshot, a_rotation_the_size_fit_does_not_turn_keeps_the_pictures_aspect) {
  const auto video = folder_.make(
      "quadrants.mp4", "-f lavfi -i " + quadrants("320x240", ":r=25:d=1") + " -pix_fmt yuv420p -c:v libx264");
  ASSERT_FALSE(video.empty());
  // Both are quarter turns: -90 is the same as 270, and 450 the same as 90.
  for (const int rotation : {-90, 450}) {
    SCOPED_TRACE(rotation);
    Request request;
    request.rotation = rotation;
    request.width = 80;
    request.height = 30;
    const Picture picture = take(video, request);
    // Portrait 240 x 320 in a landscape box: 22 x 30 in the middle, the
    // sides left transparent black.
    for (const int x : {0, 20, 59, 79}) {
      const Bgra side = picture.at(x, 15);
      EXPECT_EQ(side.r + side.g + side.b + side.a, 0) << "x " << x;
    }
    // x 34 and 45 fall on either side of the picture's centre near 40, and y 8 is in its top half.
    const Bgra left = picture.at(34, 8), right = picture.at(45, 8);
    const Colour top_left = rotation == -90 ? Lime : Blue, top_right = rotation == -90 ? White : Red;
    EXPECT_TRUE(looks_like(left, top_left));
    EXPECT_TRUE(looks_like(right, top_right));
  }
}

TEST_F(snapshot, non_square_pixels_are_reported_and_shown_at_their_display_size) {
  // 720 x 576 stored, shown 16:9: 1024 x 576.
  const auto video = folder_.make(
      "anamorphic.mpg", "-f lavfi -i " + quadrants("720x576", ":r=25:d=1") + ",setsar=64/45 -c:v mpeg2video -q:v 2");
  ASSERT_FALSE(video.empty());
  // A sample aspect of 64/45 widens 720 to 720 × 64 / 45 = 1024, and the requested 48 × 27 has
  // that 16:9 shape.
  Request request;
  request.width = 48;
  request.height = 27;
  // The insets count pixels of the display size: 512 is the left half.
  request.insets = {.top = 0, .bottom = 0, .left = 512, .right = 0};
  const Picture picture = take(video, request);
  EXPECT_EQ(media_.width, 1024u);
  EXPECT_EQ(media_.height, 576u);
  expect_quadrants(picture, {Lime, Lime, White, White});
}

// Two moments woven into each frame: the top field light, the bottom dark.
TEST_F(snapshot, interlaced_frames_show_no_combs) {
  const auto video =
      folder_.make("woven.mp4",
                   "-f lavfi -i nullsrc=s=64x32:r=50:d=1,geq=lum='if(mod(N\\,2)\\,60\\,200)':cb=128:cr=128,"
                   "tinterlace=mode=merge -pix_fmt yuv420p -c:v libx264 -qp 0 -flags +ildct+ilme -x264-params tff=1");
  ASSERT_FALSE(video.empty());
  // At the stored size nothing blends the rows: woven fields would show.
  Request request;
  // 64 × 64 is the woven frame's stored size: 64 × 32 fields at 50 per second, merged in pairs
  // into 25 frames per second.
  request.width = request.height = 64;
  request.time = 0.2;
  const Picture picture = take(video, request);
  double difference = 0;
  for (int y = 0; y + 1 < picture.height; ++y) {
    for (int x = 0; x < picture.width; ++x) difference += std::abs(picture.at(x, y).g - picture.at(x, y + 1).g);
  }
  difference /= static_cast<double>(picture.width * (picture.height - 1));
  // Woven, neighbouring rows differ by about 160; one field alone, by nothing.
  EXPECT_LT(difference, 4.0);
  // Not the two blended either: the top field, which comes first.
  EXPECT_GT(picture.at(32, 32).g, 200);
}

TEST_F(snapshot, a_file_rewritten_under_the_same_name_shows_its_new_pictures) {
  const auto red = folder_.make("red.mp4", "-f lavfi -i color=c=red:s=64x48:r=25:d=1 -pix_fmt yuv420p -c:v libx264");
  const auto blue = folder_.make("blue.mp4", "-f lavfi -i color=c=blue:s=64x48:r=25:d=2 -pix_fmt yuv420p -c:v libx264");
  ASSERT_FALSE(red.empty());
  ASSERT_FALSE(blue.empty());
  const auto path = folder_.file("clip.mp4");
  write_bytes(path, read_bytes(red));
  EXPECT_TRUE(looks_like(take(path, Request{}).at(20, 15), Red));
  // The second take may find the decoder the first close kept.
  EXPECT_TRUE(looks_like(take(path, Request{}).at(20, 15), Red)) << "asked again";
  write_bytes(path, read_bytes(blue));  // rewritten in place: same inode
  // The same path and inode now hold a blue two-second video, and the kept red decoder must not
  // answer for it; the duration of 2 shows that the metadata also comes from the new file.
  EXPECT_TRUE(looks_like(take(path, Request{}).at(20, 15), Blue));
  EXPECT_NEAR(media_.duration, 2.0, 0.1);
}

TEST_F(snapshot, a_rotated_video_comes_out_portrait_and_upright) {
  // The tag counts counter-clockwise, as the display matrix does.
  const auto plain = folder_.make("plain.mp4", "-f lavfi -i " + quadrants("320x240", ":d=1") + " -c:v libx264");
  ASSERT_FALSE(plain.empty());
  const auto video = folder_.make("turned.mp4", "-i " + plain + " -c copy -metadata:s:v:0 rotate=270");
  ASSERT_FALSE(video.empty());
  Request request;
  request.rotation = -1;
  // 202 × 270 is close to 3:4, the shape of the 240 × 320 picture once it is turned upright.
  request.width = 202;
  request.height = 270;
  expect_quadrants(take(video, request), {Blue, Red, White, Lime});
  // The rotate tag of 270, counted counter-clockwise, is reported as 90 clockwise, and the
  // quadrants match the 90 case above.
  EXPECT_EQ(media_.rotation, 90);
}

// Every frame of this video has its own grey level, so the level tells which
// frame came out. Lossless coding keeps the levels exact.
TEST_F(snapshot, decodes_the_exact_frame_at_a_time) {
  const auto video = folder_.make("ramp.mp4",
                                  "-f lavfi -i nullsrc=s=64x64:r=25:d=4,geq=lum='20+N*2':cb=128:cr=128 "
                                  "-pix_fmt yuv420p -c:v libx264 -qp 0 -g 50 -bf 3");
  ASSERT_FALSE(video.empty());
  // Maps a frame's limited-range luma, 20 + 2N, to full-range grey: frame 38 has luma 96, which
  // gives (96 - 16) × 255 / 219 ≈ 93.2.
  const auto grey_of_frame = [](int frame) { return (20 + 2 * frame - 16) * 255.0 / 219.0; };
  struct Case {
    double time;
    int frame;
  };
  for (const Case& c :
       {Case{0.0, 0}, Case{0.04, 1}, Case{1.52, 38}, Case{1.999, 49}, Case{2.0, 50}, Case{3.13, 78}, Case{500.0, 99}}) {
    SCOPED_TRACE("time " + std::to_string(c.time));
    Request request;
    request.time = c.time;
    request.width = request.height = 16;
    const Picture picture = take(video, request);
    // Neighbouring frames differ by about 2.33 in grey, so a tolerance of 1.1 tells each frame
    // from the next.
    EXPECT_NEAR(picture.at(8, 8).g, grey_of_frame(c.frame), 1.1);
  }
}

TEST_F(snapshot, a_truncated_video_gives_its_last_whole_frame_past_the_cut) {
  const auto video = folder_.make("ramp.mp4",
                                  "-f lavfi -i nullsrc=s=64x64:r=25:d=4,geq=lum='20+N*2':cb=128:cr=128 "
                                  "-pix_fmt yuv420p -c:v libx264 -qp 0 -g 25 -movflags +faststart");
  ASSERT_FALSE(video.empty());
  // Because faststart puts the index at the front of the file, cutting off the second half keeps
  // the index but drops the data of the later frames.
  auto bytes = read_bytes(video);
  const auto cut = folder_.file("cut.mp4");
  write_bytes(cut, std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<long>(bytes.size() / 2)));
  Request request;
  request.time = 3.9;
  request.width = request.height = 16;
  const Picture picture = take(cut, request);
  // The picture must be more than 10 below the grey of frame 97 and brighter than 20: a frame from
  // before the cut rather than the one the time names.
  const double last_grey = (20 + 2 * 97 - 16) * 255.0 / 219.0;  // the frame at 3.9 s
  EXPECT_LT(picture.at(8, 8).g, last_grey - 10);
  EXPECT_GT(picture.at(8, 8).g, 20);
}

TEST_F(snapshot, default_frame_skips_a_black_opening) {
  const auto video = folder_.make("dark.mp4",
                                  "-f lavfi -i color=c=black:s=160x120:r=25:d=3 -f lavfi -i testsrc=s=160x120:r=25:d=7 "
                                  "-filter_complex [0][1]concat=n=2 -pix_fmt yuv420p -c:v libx264");
  ASSERT_FALSE(video.empty());
  // The standard deviation of BT.601 luma over all pixels, read from the BGRA bytes with red at +2
  // and blue at +0; a flat black frame gives about 0.
  const auto luma_spread = [](const Picture& picture) {
    double sum = 0, squares = 0;
    const size_t n = picture.pixels.size() / 4;
    for (size_t i = 0; i < n; ++i) {
      const double y =
          0.299 * picture.pixels[i * 4 + 2] + 0.587 * picture.pixels[i * 4 + 1] + 0.114 * picture.pixels[i * 4];
      sum += y;
      squares += y * y;
    }
    const double mean = sum / static_cast<double>(n);
    return std::sqrt(squares / static_cast<double>(n) - mean * mean);
  };
  Request request;
  request.time = 1.0;
  // The video is ten seconds long, so the default's positions are 1, 2, 3, 4.5, 6 and 7.5 s; the
  // first two fall in the three black seconds, and the rest fall in the test pattern.
  EXPECT_LT(luma_spread(take(video, request)), 2.0) << "a tenth in is still black";
  request.time = -1.0;
  EXPECT_GT(luma_spread(take(video, request)), 30.0);
}

TEST_F(snapshot, ten_bit_sources_keep_their_colours) {
  const auto video =
      folder_.make("deep.mp4", "-f lavfi -i " + quadrants("320x240", ":d=1") + " -pix_fmt yuv420p10le -c:v libx264");
  const auto hevc = folder_.make("deep.mkv", "-f lavfi -i " + quadrants("320x240", ":d=1") +
                                                 " -pix_fmt yuv420p10le -c:v libx265 -x265-params log-level=error");
  for (const auto& path : {video, hevc}) {
    ASSERT_FALSE(path.empty());
    SCOPED_TRACE(path);
    expect_quadrants(take(path, Request{}), {Red, Lime, Blue, White});
  }
}

TEST_F(snapshot, alpha_stays_straight_is_premultiplied_or_made_opaque) {
  const auto png = folder_.make("glass.png", "-f lavfi -i color=c=red@0.5:s=32x32,format=rgba -frames:v 1");
  ASSERT_FALSE(png.empty());
  struct Case {
    vxAlphaType alpha;
    int red, a;
  };
  // Half-transparent red has alpha 0.5 × 255 ≈ 128. Straight alpha keeps red at 255, premultiplied
  // scales it to 255 × 128 / 255 = 128, and opaque sets alpha to 255 and leaves red full.
  for (const Case& c :
       {Case{vxAlphaStraight, 255, 128}, Case{vxAlphaPremultiplied, 128, 128}, Case{vxAlphaOpaque, 255, 255}}) {
    SCOPED_TRACE(c.alpha);
    Request request;
    request.alpha = c.alpha;
    request.width = request.height = 16;
    const Bgra p = take(png, request).at(8, 8);
    EXPECT_TRUE(media_.has_alpha_channel);
    EXPECT_EQ(media_.content_type, vxContentImage);
    EXPECT_NEAR(p.r, c.red, 2);
    EXPECT_NEAR(p.a, c.a, 2);
    EXPECT_LE(p.g + p.b, 4);
  }
}

TEST_F(snapshot, photos_with_exif_orientation_come_out_upright) {
  const auto plain = folder_.make("photo.jpg", "-f lavfi -i " + quadrants("800x600") + " -frames:v 1 -q:v 2");
  ASSERT_FALSE(plain.empty());
  struct Case {
    uint8_t orientation;
    int rotation;
    std::array<Colour, 4> quadrants;
  };
  // Orientations 1, 6, 3 and 8 are plain turns of 0, 90, 180 and 270. Orientation 2 keeps a
  // rotation of 0 but comes out mirrored left to right, and 5 is reported as 270, its colours
  // being the 270 turn of that mirrored picture.
  for (const Case& c : {Case{1, 0, {Red, Lime, Blue, White}}, Case{6, 90, {Blue, Red, White, Lime}},
                        Case{3, 180, {White, Blue, Lime, Red}}, Case{8, 270, {Lime, White, Red, Blue}},
                        Case{2, 0, {Lime, Red, White, Blue}}, Case{5, 270, {Red, Blue, Lime, White}}}) {
    SCOPED_TRACE("orientation " + std::to_string(c.orientation));
    const auto path = folder_.file("turned" + std::to_string(c.orientation) + ".jpg");
    write_bytes(path, with_orientation(read_bytes(plain), c.orientation));
    Request request;
    request.rotation = -1;
    const bool turned = c.rotation % 180 != 0;
    request.width = turned ? 60 : 80;
    request.height = turned ? 80 : 60;
    const Picture picture = take(path, request);
    EXPECT_EQ(media_.rotation, c.rotation);
    // The reported size stays the stored 800 × 600 whatever the orientation; the caller does the
    // turning.
    EXPECT_EQ(media_.width, 800u);
    EXPECT_EQ(media_.height, 600u);
    expect_quadrants(picture, c.quadrants);
  }
}

}  // namespace
}  // namespace vxapi_test
