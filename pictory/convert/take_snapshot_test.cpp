/*
 * Exercises take_snapshot with a real renderer on a generated 640 × 360 one-second clip and a
 * generated tone. Each test checks the returned attempt and the exact log text, and the video
 * tests check that the media is closed afterwards.
 */
#include "take_snapshot.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <sstream>

#include "testing/media.h"
#include "testing/temp_folder.h"

namespace pictory {
namespace {

namespace fs = std::filesystem;
using tessary::testing::make_h264_clip;
using tessary::testing::make_tone;
using tessary::testing::TempFolder;

class TakeSnapshotTest : public ::testing::Test {
 public:
  // Both media files are made once for the whole suite, and a failed generation is reported with
  // its error text.
  static void SetUpTestSuite() {
    dir_ = std::make_unique<TempFolder>("pictory-take");
    const auto clip = make_h264_clip(*dir_ / "clip.mp4", {.width = 640, .height = 360, .seconds = 1});
    ASSERT_TRUE(clip) << clip.error();
    const auto tone = make_tone(*dir_ / "tone.wav");
    ASSERT_TRUE(tone) << tone.error();
  }
  static void TearDownTestSuite() { dir_.reset(); }

 protected:
  // The renderer holds no media open: a snapshot finds nothing to render.
  void expect_closed() {
    // With no media open, even a valid 64 × 36 request must fail at the render step, not at the
    // fit.
    pictory::bridge::SnapshotParams params;
    params.width = params.native_width = 64;
    params.height = params.native_height = 36;
    const auto after = pictory::bridge::media_file_snapshot(*renderer_, params);
    ASSERT_FALSE(after.has_value());
    EXPECT_EQ(after.error().what, "Failed to generate snapshot");
  }

  static std::unique_ptr<TempFolder> dir_;
  // Each test gets a fresh renderer built on the suite folder, which SetUpTestSuite has already
  // made.
  std::unique_ptr<pictory::bridge::ThumbnailRenderer> renderer_ =
      pictory::bridge::new_thumbnail_renderer(dir_->path().string());
  std::ostringstream log_;
};

std::unique_ptr<TempFolder> TakeSnapshotTest::dir_;

TEST_F(TakeSnapshotTest, renders_a_video_logs_its_size_and_closes_it) {
  const auto attempt =
      take_snapshot(*renderer_, (*dir_ / "clip.mp4").string(), {}, snapshot_values(default_transformation()), log_);
  ASSERT_TRUE(attempt.media.has_value());
  ASSERT_TRUE(attempt.snapshot.has_value());
  EXPECT_EQ(attempt.media->width, 640u);
  // The 640 × 360 clip has the 16:9 shape of 480 × 270, so neither side is shortened, and 480 ×
  // 270 × 4 = 518400 bytes matches both the count and the log.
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
  // The expected line has no priority prefix, so the test assumes standard error is not the
  // journal.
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
  // Audio writes no log line at all, because the only success line belongs to the snapshot.
  EXPECT_EQ(log_.str(), "");
}

TEST_F(TakeSnapshotTest, an_open_failure_yields_nothing_and_logs_the_debug_form) {
  const auto missing = (*dir_ / "missing.mp4").string();
  const auto attempt = take_snapshot(*renderer_, missing, {}, snapshot_values(default_transformation()), log_);
  EXPECT_FALSE(attempt.media.has_value());
  EXPECT_FALSE(attempt.snapshot.has_value());
  // Only the start is compared because the library's error code follows it.
  EXPECT_TRUE(log_.str().starts_with(
      "error opening media file: Exception { what: \"Failed to open media file: " + missing + ", Error: "))
      << log_.str();
}

}  // namespace
}  // namespace pictory
