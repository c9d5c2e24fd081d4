// The JPEG decoder's bounds, seen through the calls the renderer makes.
#include "media.h"
#include "test_media.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace vxapi::detail {
namespace {

TEST(still_jpeg, a_progressive_jpeg_is_read_up_to_a_bounded_number_of_scans) {
  struct Case {
    int repeats;  // of the last scan, each a pass over the file's data
    bool decodes;
  };
  vxapi_test::MediaFolder folder;
  for (const Case& c : {Case{3, true}, Case{10'000, false}}) {
    SCOPED_TRACE(c.repeats);
    const std::string path = folder.file("repeated_" + std::to_string(c.repeats) + ".jpg");
    const std::string command = std::string("/usr/bin/python3 ") + STILL_FIXTURES + " make jpeg_progressive_repeated_" +
                                std::to_string(c.repeats) + " '" + path + "' '" + path + ".ref.png'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    auto media = open_media(path, false);
    ASSERT_TRUE(media.has_value()) << media.error().detail;
    ASSERT_TRUE(media->still_file.has_value());
    auto frame = decode_still_file(*media->still_file, 0);
    EXPECT_EQ(frame.has_value(), c.decodes);
    if (frame) {
      EXPECT_EQ((*frame)->width, 64);
      EXPECT_EQ((*frame)->height, 36);
    } else {
      // The reply and the log line say which limit refused which file.
      EXPECT_NE(frame.error().detail.find("500 scans"), std::string::npos) << frame.error().detail;
      EXPECT_NE(frame.error().detail.find(path), std::string::npos) << frame.error().detail;
    }
  }
}

}  // namespace
}  // namespace vxapi::detail
