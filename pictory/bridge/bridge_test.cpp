/*
 * Checks the bridge's debug text. Also checks that open and snapshot failures reach the caller as
 * BridgeFailure texts, using a renderer built on a resource path that does not exist.
 */
#include "bridge.h"

#include <gtest/gtest.h>

namespace pictory::bridge {
namespace {

TEST(bridge_failure, escapes_quotes_and_backslashes_in_its_debug_form) {
  EXPECT_EQ(debug_string(BridgeFailure{"Failed to generate snapshot"}),
            "Exception { what: \"Failed to generate snapshot\" }");
  EXPECT_EQ(debug_string(BridgeFailure{R"(Failed to open media file: C:\m\"a".mov, Error: 3)"}),
            R"(Exception { what: "Failed to open media file: C:\\m\\\"a\".mov, Error: 3" })");
}

class BridgeTest : public ::testing::Test {
 protected:
  // Each test gets its own renderer, and the tests expect creation to succeed even on a missing
  // path.
  std::unique_ptr<ThumbnailRenderer> renderer_ = new_thumbnail_renderer("/nonexistent/GLSL");
};

TEST_F(BridgeTest, a_refused_open_names_the_path_and_the_library_code) {
  const auto opened = media_file_open(*renderer_, "/nonexistent/clip.mov", {}, false);
  ASSERT_FALSE(opened.has_value());
  EXPECT_TRUE(opened.error().what.starts_with("Failed to open media file: /nonexistent/clip.mov, Error: "))
      << opened.error().what;
  // The library code is the text after the last space, and it must not be 0.
  const auto code = opened.error().what.substr(opened.error().what.rfind(' ') + 1);
  EXPECT_NE(code, "0");
}

TEST_F(BridgeTest, snapshot_failures_that_the_wrapper_finds_itself_come_back_as_texts) {
  SnapshotParams params;
  params.native_width = 1920;
  params.native_height = 1080;
  params.width = 480;
  params.height = 270;
  params.png = true;
  // Nothing is open, so the first two failures come from the wrapper's own checks.
  auto taken = media_file_snapshot(*renderer_, params);
  ASSERT_FALSE(taken.has_value());
  EXPECT_EQ(taken.error().what, "vxThumbnailRenderer does not support generating snapshot in PNG format");

  // With the same aspect, the width stays 481 and 270 × 481 / 481 + 0.5 truncates to a height of
  // 270. The odd width then becomes 482, and 482 × 270 exceeds the 481 × 270 asked for.
  params.png = false;
  params.native_width = 481;
  params.native_height = 270;
  params.width = 481;
  taken = media_file_snapshot(*renderer_, params);
  ASSERT_FALSE(taken.has_value());
  EXPECT_EQ(taken.error().what,
            "Scaled dimensions should be less than or equal to the product of the requested dimensions");

  // The size check uses the chosen rotation: turned, 481 × 270 fits as 152 × 270
  // and only the library itself refuses, since nothing is open.
  params.rotation = 90;
  taken = media_file_snapshot(*renderer_, params);
  ASSERT_FALSE(taken.has_value());
  EXPECT_EQ(taken.error().what, "Failed to generate snapshot");
}

}  // namespace
}  // namespace pictory::bridge
