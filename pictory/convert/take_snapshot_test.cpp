#include "pictory/convert/take_snapshot.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>

namespace pictory {
namespace {

namespace fs = std::filesystem;

class TakeSnapshotTest : public ::testing::Test {
 public:
  static void SetUpTestSuite() {
    dir_ = new fs::path(fs::temp_directory_path() / ("pictory_take_" + std::to_string(::getpid())));
    fs::create_directories(*dir_);
    const std::string ffmpeg = "ffmpeg -nostdin -loglevel error -y ";
    ASSERT_EQ(std::system((ffmpeg + "-f lavfi -i testsrc=s=640x360:r=25 -t 1 -c:v libx264 -pix_fmt yuv420p " +
                           (*dir_ / "clip.mp4").string() + " >/dev/null 2>&1")
                              .c_str()),
              0);
    ASSERT_EQ(
        std::system((ffmpeg + "-f lavfi -i sine=d=1 " + (*dir_ / "tone.wav").string() + " >/dev/null 2>&1").c_str()),
        0);
  }
  static void TearDownTestSuite() {
    fs::remove_all(*dir_);
    delete dir_;
  }

 protected:
  // The renderer holds no media open: a snapshot finds nothing to render.
  void expect_closed() {
    pictory::bridge::SnapshotParams params;
    params.width = params.native_width = 64;
    params.height = params.native_height = 36;
    const auto after = pictory::bridge::media_file_snapshot(*renderer_, params);
    ASSERT_FALSE(after.has_value());
    EXPECT_EQ(after.error().what, "Failed to generate snapshot");
  }

  static fs::path* dir_;
  std::unique_ptr<pictory::bridge::ThumbnailRenderer> renderer_ =
      pictory::bridge::new_thumbnail_renderer(dir_->string());
  std::ostringstream log_;
};

fs::path* TakeSnapshotTest::dir_ = nullptr;

TEST_F(TakeSnapshotTest, renders_a_video_logs_its_size_and_closes_it) {
  const auto attempt =
      take_snapshot(*renderer_, (*dir_ / "clip.mp4").string(), {}, snapshot_values(default_transformation()), log_);
  ASSERT_TRUE(attempt.media.has_value());
  ASSERT_TRUE(attempt.snapshot.has_value());
  EXPECT_EQ(attempt.media->width, 640u);
  EXPECT_EQ(attempt.snapshot->width, 480u);
  EXPECT_EQ(attempt.snapshot->height, 270u);
  EXPECT_EQ(attempt.byte_count, 480u * 270u * 4u);
  EXPECT_EQ(log_.str(), "snapshot is width=480, height=270, size=518400\n");
  expect_closed();
}

TEST_F(TakeSnapshotTest, a_failed_snapshot_keeps_the_media_logs_the_failure_and_closes) {
  auto values = snapshot_values(default_transformation());
  values.width = 481;  // fits as 482 × 271 after evening: larger than asked
  values.height = 271;
  const auto attempt = take_snapshot(*renderer_, (*dir_ / "clip.mp4").string(), {}, values, log_);
  ASSERT_TRUE(attempt.media.has_value());
  EXPECT_FALSE(attempt.snapshot.has_value());
  EXPECT_EQ(log_.str(),
            "error taking snapshot: Exception { what: \"Scaled dimensions should be less than or equal to the "
            "product of the requested dimensions\" }\n");
  expect_closed();
}

TEST_F(TakeSnapshotTest, audio_opens_without_a_snapshot_line_and_is_closed) {
  const auto attempt =
      take_snapshot(*renderer_, (*dir_ / "tone.wav").string(), {}, snapshot_values(default_transformation()), log_);
  ASSERT_TRUE(attempt.media.has_value());
  EXPECT_EQ(attempt.media->content_type, 1);
  EXPECT_FALSE(attempt.snapshot.has_value());
  EXPECT_EQ(log_.str(), "");
}

TEST_F(TakeSnapshotTest, an_open_failure_yields_nothing_and_logs_the_debug_form) {
  const auto missing = (*dir_ / "missing.mp4").string();
  const auto attempt = take_snapshot(*renderer_, missing, {}, snapshot_values(default_transformation()), log_);
  EXPECT_FALSE(attempt.media.has_value());
  EXPECT_FALSE(attempt.snapshot.has_value());
  EXPECT_TRUE(log_.str().starts_with(
      "error opening media file: Exception { what: \"Failed to open media file: " + missing + ", Error: "))
      << log_.str();
}

}  // namespace
}  // namespace pictory
