// The real pictory program over its real standard streams, fed media that the
// ffmpeg CLI makes at test time.

#include <gtest/gtest.h>
#include "proto/codec.h"
#include <turbojpeg.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

#include "child_process.h"
#include "testing/media.h"
#include "testing/temp_folder.h"

namespace pictory_test {
namespace {

namespace fs = std::filesystem;
using proto::pictory::Request;
using proto::pictory::ResponseEnvelope;
using tessary::testing::make_h264_clip;
using tessary::testing::make_media;
using tessary::testing::make_tone;
using tessary::testing::shell_quoted;
using tessary::testing::TempFolder;

// The path of the program under test, given by the build as PICTORY_BINARY.
const fs::path PICTORY = PICTORY_BINARY;

// Media is made once per suite and shared by every test. Each test gets its own output folder and
// a fresh pictory process.
class PictoryProcessTest : public ::testing::Test {
 public:
  // An ASSERT failing here returns from this function, so the media files after it are never made.
  static void SetUpTestSuite() {
    media_ = std::make_unique<TempFolder>("pictory-media");
    // SMPTE bars: the top two thirds hold seven bars, yellow second, blue last.
    const auto bars = make_h264_clip(*media_ / "bars.mp4", {.width = 640, .height = 360, .source = "smptebars"});
    ASSERT_TRUE(bars) << bars.error();
    // The same bars stream is stream-copied without re-encoding, with rotate metadata of 90 on the
    // video stream.
    const auto turned =
        make_media(*media_ / "turned.mp4", "-i " + shell_quoted(bars->native()) + " -c copy -metadata:s:v:0 rotate=90");
    ASSERT_TRUE(turned) << turned.error();
    const auto tone = make_tone(*media_ / "tone.wav");
    ASSERT_TRUE(tone) << tone.error();
    // The temporary ofstream creates a zero-byte file and closes it at the end of the statement.
    std::ofstream(*media_ / "empty.mp4");
    std::ofstream(*media_ / "text.mp4") << "this is not a video at all\n";
    fs::copy_file(*media_ / "bars.mp4", *media_ / "truncated.mp4");
    // Keeps only the first 2000 bytes of a valid clip.
    fs::resize_file(*media_ / "truncated.mp4", 2000);
  }
  static void TearDownTestSuite() { media_.reset(); }

 protected:
  void SetUp() override {
    // A folder named after the test keeps each test's outputs and stderr.txt apart inside the
    // shared media folder.
    out_ = *media_ / ("out_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::create_directories(out_);
    child_ = std::make_unique<ChildProcess>(PICTORY, out_ / "stderr.txt");
  }
  // Resetting kills and reaps the child, unless wait already has, before the next test starts its
  // own.
  void TearDown() override { child_.reset(); }

  // One request and one reply. The result is nullopt when no packet arrives within read_packet's
  // default 30 seconds, or when the payload does not decode; the second case also fails the test.
  std::optional<ResponseEnvelope> exchange(const Request& request) {
    child_->write_packet(proto::encode(request));
    const auto payload = child_->read_packet();
    if (!payload) return std::nullopt;
    auto reply = proto::pictory::decode_pictory_response(*payload);
    EXPECT_TRUE(reply.has_value());
    if (!reply) return std::nullopt;
    return *reply;
  }

  // The placeholders "<no reply>" and "<not an error>" keep those cases apart from any real error
  // message in expectation output.
  static std::string error_text(const std::optional<ResponseEnvelope>& reply) {
    if (!reply) return "<no reply>";
    const auto* error = std::get_if<proto::pictory::Error>(&reply->result);
    return error ? error->message : "<not an error>";
  }

  // Null unless the reply is a Response that carries metadata. The pointer points into reply and
  // is valid only while reply lives.
  static const proto::pictory::MediaInfo* metadata(const std::optional<ResponseEnvelope>& reply) {
    if (!reply) return nullptr;
    const auto* response = std::get_if<proto::pictory::Response>(&reply->result);
    return response && response->metadata ? &*response->metadata : nullptr;
  }

  // Shows the same process still answers after earlier trouble, using the shared bars clip.
  void expect_served_normally() {
    const auto jpeg = out_ / "after.jpg";
    const auto reply = exchange(Request{(*media_ / "bars.mp4").string(), jpeg.string(), std::nullopt});
    ASSERT_NE(metadata(reply), nullptr) << error_text(reply);
    EXPECT_TRUE(fs::exists(jpeg));
  }

  static std::unique_ptr<TempFolder> media_;
  fs::path out_;
  std::unique_ptr<ChildProcess> child_;
};

std::unique_ptr<TempFolder> PictoryProcessTest::media_;

struct Image {
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgb;
  // The pixels are row-major RGB at 3 bytes each, so pixel (x, y) starts at (y*width + x)*3: (10,
  // 2) in a 480-wide image starts at 2910.
  const std::uint8_t* at(int x, int y) const { return &rgb[(static_cast<std::size_t>(y) * width + x) * 3]; }
};

// An unreadable header gives an empty Image, whose width of 0 fails the size checks.
Image decode_jpeg(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::vector<unsigned char> jpeg((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::unique_ptr<void, int (*)(void*)> handle(tjInitDecompress(), tjDestroy);
  Image image;
  int subsampling = 0, colorspace = 0;
  if (tjDecompressHeader3(handle.get(), jpeg.data(), jpeg.size(), &image.width, &image.height, &subsampling,
                          &colorspace) != 0)
    return {};
  image.rgb.resize(static_cast<std::size_t>(image.width) * image.height * 3);
  // A pitch of 0 packs rows at width*3 bytes, which matches Image::at.
  tjDecompress2(handle.get(), jpeg.data(), jpeg.size(), image.rgb.data(), image.width, 0, image.height, TJPF_RGB, 0);
  return image;
}

// Splits on '\n'. Text after the last newline is dropped, so "a\nb" gives just "a".
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    out.push_back(text.substr(start, end - start));
  return out;
}

TEST_F(PictoryProcessTest, renders_a_default_thumbnail_and_replies_with_the_media_metadata) {
  // A name that a careless conversion would change: quotes, a space, non-ASCII.
  const auto input = out_ / "clip \"one\" \xC3\xA9.mp4";
  fs::copy_file(*media_ / "bars.mp4", input);
  const auto jpeg = out_ / "default.jpg";

  const auto reply = exchange(Request{input.string(), jpeg.string(), std::nullopt});
  const auto* info = metadata(reply);
  ASSERT_NE(info, nullptr) << error_text(reply);
  // The path comes back byte for byte.
  EXPECT_EQ(info->url, input.string());
  EXPECT_EQ(info->width, 640u);
  EXPECT_EQ(info->height, 360u);
  EXPECT_NEAR(info->duration, 2.0, 0.1);
  EXPECT_NEAR(info->fps, 25.0, 0.01);
  EXPECT_EQ(info->codec, "h264");
  EXPECT_EQ(info->content_type, proto::pictory::ContentType::Video);

  const auto image = decode_jpeg(jpeg);
  // 640 x 360 fits the default 480 x 270 box exactly, since both are 16:9.
  ASSERT_EQ(image.width, 480);
  ASSERT_EQ(image.height, 270);
  // Seven bars across 480 put the middle of the second bar at 480*3/14 = 102. Row 60 lies in the
  // top two thirds (rows 0 to 179). The last bar's middle is at 480*13/14 = 445.
  const auto* yellow = image.at(480 * 3 / 14, 60);  // middle of the second bar
  EXPECT_GT(yellow[0], 140);
  EXPECT_GT(yellow[1], 140);
  EXPECT_LT(yellow[2], 60);
  const auto* blue = image.at(480 * 13 / 14, 60);  // middle of the last bar
  EXPECT_LT(blue[0], 60);
  EXPECT_LT(blue[1], 60);
  EXPECT_GT(blue[2], 140);

  // A transformation that is present is used as it stands.
  proto::qk::data::Transformation square;
  square.width = 320;
  square.height = 320;
  square.position = 1.0f;
  square.alpha_type = proto::qk::data::AlphaMode::Straight;
  const auto fitted = out_ / "fitted.jpg";
  const auto second = exchange(Request{input.string(), fitted.string(), square});
  ASSERT_NE(metadata(second), nullptr) << error_text(second);
  EXPECT_EQ(metadata(second)->width, 640u);
  const auto fitted_image = decode_jpeg(fitted);
  EXPECT_EQ(fitted_image.width, 320);
  // The 320 x 320 box takes a 16:9 frame at full width: 320*9/16 = 180.
  EXPECT_EQ(fitted_image.height, 180);

  // 518400 is 480*270*4.
  EXPECT_NE(child_->standard_error().find("snapshot is width=480, height=270, size=518400\n"), std::string::npos);
}

TEST_F(PictoryProcessTest, a_quarter_turned_video_gives_a_portrait_thumbnail) {
  const auto jpeg = out_ / "turned.jpg";
  const auto reply = exchange(Request{(*media_ / "turned.mp4").string(), jpeg.string(), std::nullopt});
  const auto* info = metadata(reply);
  ASSERT_NE(info, nullptr) << error_text(reply);
  EXPECT_EQ(info->width, 640u);
  EXPECT_EQ(info->height, 360u);
  EXPECT_TRUE(info->rotation == 90 || info->rotation == 270) << info->rotation;
  const auto image = decode_jpeg(jpeg);
  // The frame shown is 360 x 640. Fitting it to a height of 270 gives a width of 270*360/640 =
  // 151.875, which comes out as 152.
  EXPECT_EQ(image.width, 152);
  EXPECT_EQ(image.height, 270);
}

TEST_F(PictoryProcessTest, anamorphic_video_comes_out_in_the_shape_a_viewer_sees) {
  // PAL widescreen: 720 x 576 stored, pixels 64:45 wide, 16:9 on screen.
  const auto video = out_ / "anamorphic.mpg";
  // setsar=64/45 stores 720 x 576 with pixels 64:45 wide.
  const auto made = make_media(video, "-f lavfi -i smptebars=s=720x576:r=25:d=1,setsar=64/45 -c:v mpeg2video -q:v 2");
  ASSERT_TRUE(made) << made.error();
  const auto jpeg = out_ / "anamorphic.jpg";
  const auto reply = exchange(Request{video.string(), jpeg.string(), std::nullopt});
  const auto* info = metadata(reply);
  ASSERT_NE(info, nullptr) << error_text(reply);
  // The reported width is the shown width, 720*64/45 = 1024. The height stays 576.
  EXPECT_EQ(info->width, 1024u);
  EXPECT_EQ(info->height, 576u);
  const auto image = decode_jpeg(jpeg);
  // 1024 x 576 is 16:9, so it fits 480 x 270 exactly.
  EXPECT_EQ(image.width, 480);
  EXPECT_EQ(image.height, 270);
}

TEST_F(PictoryProcessTest, audio_opens_and_closes_without_a_snapshot) {
  const auto jpeg = out_ / "tone.jpg";
  const auto reply = exchange(Request{(*media_ / "tone.wav").string(), jpeg.string(), std::nullopt});
  EXPECT_EQ(error_text(reply), "No bitmap info arrived from vxAPI");
  EXPECT_FALSE(fs::exists(jpeg));
  expect_served_normally();
  // Only the video after it produced a snapshot line.
  const auto log = child_->standard_error();
  // find equals rfind only when the phrase appears at most once. Here the single line comes from
  // the video in expect_served_normally.
  EXPECT_EQ(log.find("snapshot is"), log.rfind("snapshot is"));
  EXPECT_EQ(log.find("error taking snapshot"), std::string::npos);
}

TEST_F(PictoryProcessTest, broken_files_are_refused_and_the_next_request_is_served) {
  // missing.mp4 is never created, so it stands for a path with no file behind it.
  for (const char* name : {"empty.mp4", "truncated.mp4", "text.mp4", "missing.mp4"}) {
    const auto jpeg = out_ / (std::string(name) + ".jpg");
    const auto reply = exchange(Request{(*media_ / name).string(), jpeg.string(), std::nullopt});
    const auto text = error_text(reply);
    EXPECT_TRUE(text == "Invalid File" || text == "No bitmap info arrived from vxAPI") << name << ": " << text;
    EXPECT_FALSE(fs::exists(jpeg)) << name;
  }
  // A relative output name makes no difference to the refusal of an empty input.
  EXPECT_EQ(error_text(exchange(Request{(*media_ / "empty.mp4").string(), "x.jpg", std::nullopt})), "Invalid File");
  EXPECT_NE(child_->standard_error().find("error opening media file: Exception { what: \"Failed to open media file: "),
            std::string::npos);
  expect_served_normally();
}

// A zero-length payload decodes as a Request with empty input and output, as the logged line
// shows.
TEST_F(PictoryProcessTest, a_packet_of_length_zero_is_an_empty_request) {
  child_->write_packet({});
  const auto payload = child_->read_packet();
  ASSERT_TRUE(payload.has_value());
  const auto reply = proto::pictory::decode_pictory_response(*payload);
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(error_text(*reply), "Invalid File");
  EXPECT_NE(child_->standard_error().find(
                "[pictory] Handling request: Request { input: \"\", output: \"\", transformation: None }\n"),
            std::string::npos);
  expect_served_normally();
}

TEST_F(PictoryProcessTest, an_output_folder_that_does_not_exist_ends_the_program_without_a_reply) {
  const auto jpeg = out_ / "no such folder" / "thumb.jpg";
  child_->write_packet(proto::encode(Request{(*media_ / "bars.mp4").string(), jpeg.string(), std::nullopt}));
  // The program exits instead of sending an error reply. read_packet gives nullopt because the
  // output pipe reaches end of file.
  EXPECT_FALSE(child_->read_packet().has_value());
  EXPECT_EQ(child_->wait(), 1);
  const auto log = lines(child_->standard_error());
  ASSERT_FALSE(log.empty());
  EXPECT_TRUE(log.back().starts_with("Error: Jpeg(Io(Os { code: 2, kind: NotFound")) << log.back();
}

TEST_F(PictoryProcessTest, closing_standard_input_ends_the_program_with_status_1) {
  // One served request comes first, so the log shows the program back at waiting when the input
  // ends.
  expect_served_normally();
  child_->close_input();
  EXPECT_EQ(child_->wait(), 1);
  const auto log = lines(child_->standard_error());
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log[log.size() - 2], "[pictory] Waiting for a request....");
  EXPECT_EQ(log.back(), "Error: IO(Kind(UnexpectedEof))");
}

TEST_F(PictoryProcessTest, an_end_of_input_inside_the_payload_is_an_early_eof) {
  // The header announces 10 bytes.
  const std::vector<std::uint8_t> header = {10, 0, 0, 0, 0, 0, 0, 0};
  child_->write(header);
  // 0x0A tags field 1 as length-delimited and 0x02 is its length, so only 3 of the 10 announced
  // bytes arrive before the input is closed.
  child_->write(std::vector<std::uint8_t>{0x0A, 0x02, 'a'});
  child_->close_input();
  EXPECT_EQ(child_->wait(), 1);
  const auto log = lines(child_->standard_error());
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back(), "Error: IO(Custom { kind: UnexpectedEof, error: \"early eof\" })");
}

TEST_F(PictoryProcessTest, a_thumbnail_wider_than_a_jpeg_holds_ends_the_program_and_leaves_no_file) {
  // A strip 1000 times wider than high, asked for 65,501 pixels across: the
  // fit keeps the width and rounds it up to an even 65,502.
  const auto strip = out_ / "strip.png";
  const auto made = make_media(strip, "-f lavfi -i color=c=gray:s=32000x32 -frames:v 1");
  ASSERT_TRUE(made) << made.error();
  proto::qk::data::Transformation wide;
  wide.width = 65'501;
  wide.height = 67;
  wide.alpha_type = proto::qk::data::AlphaMode::Straight;
  const auto jpeg = out_ / "wide.jpg";
  child_->write_packet(proto::encode(Request{strip.string(), jpeg.string(), wide}));
  EXPECT_FALSE(child_->read_packet().has_value());
  EXPECT_EQ(child_->wait(), 1);
  // The program ends with no reply, and no partial file is left under the output name.
  EXPECT_FALSE(fs::exists(jpeg));
  const auto log = lines(child_->standard_error());
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back(), "Error: Jpeg(Encoder(\"Maximum supported image dimension is 65500 pixels\"))");
}

TEST_F(PictoryProcessTest, an_undecodable_request_ends_the_program_with_status_101) {
  // A request whose input is not UTF-8.
  const std::vector<std::uint8_t> payload = {0x0A, 0x02, 0xC3, 0x28};
  child_->write_packet(payload);
  EXPECT_FALSE(child_->read_packet().has_value());
  // This decode failure gives status 101 rather than 1, and the request is never logged as
  // handled.
  EXPECT_EQ(child_->wait(), 101);
  const auto log = child_->standard_error();
  EXPECT_NE(log.find("invalid string value: data is not UTF-8 encoded"), std::string::npos) << log;
  EXPECT_NE(log.find("(\"Request\", \"input\")"), std::string::npos) << log;
  EXPECT_EQ(log.find("Handling request"), std::string::npos);
}

TEST_F(PictoryProcessTest, a_length_above_the_limit_ends_the_program_without_reading_the_payload) {
  // Read least significant byte first: 0x01 + 0x10 << 16 = 1 + 1,048,576 = 1,048,577, one over the
  // limit.
  const std::vector<std::uint8_t> header = {0x01, 0x00, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00};  // 1,048,577
  child_->write(header);
  // Only the header is sent and the input stays open, so the exit comes from the size check and
  // not from end of input.
  EXPECT_EQ(child_->wait(), 1);
  const auto log = lines(child_->standard_error());
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back(),
            "Error: IO(Custom { kind: InvalidData, error: \"Size is suspiciously big: 1048577. Limit is 1048576 "
            "bytes\" })");
}

// Only the program and libvxapi.so.1 are copied into a bare folder, so nothing else from beside
// the built binary is there.
TEST(pictory_resources, a_missing_resource_folder_ends_the_program_right_after_start) {
  const TempFolder dir("pictory-bare");
  fs::copy_file(PICTORY, dir / "pictory", fs::copy_options::overwrite_existing);
  fs::copy_file(PICTORY.parent_path() / "libvxapi.so.1", dir / "libvxapi.so.1", fs::copy_options::overwrite_existing);
  int status = 0;
  std::string log;
  {
    // The inner scope destroys the child, closing its pipes, before dir goes out of scope. wait
    // has already reaped it, so the destructor has nothing to kill.
    ChildProcess child(dir / "pictory", dir / "stderr.txt");
    status = child.wait();
    log = child.standard_error();
  }
  EXPECT_EQ(status, 1);
  const auto text = lines(log);
  // Exactly two lines are expected: the start line and then the error.
  ASSERT_EQ(text.size(), 2u) << log;
  EXPECT_EQ(text[0], "[pictory] Started....");
  EXPECT_TRUE(text[1].starts_with("Error: IO(Os { code: 2, kind: NotFound")) << text[1];
}

}  // namespace
}  // namespace pictory_test
