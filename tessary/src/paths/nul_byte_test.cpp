/*
 * Tests that holds_nul_byte finds a NUL at the start, middle or end of a path, and that
 * nul_byte_error reads and compares as its header describes.
 */
#include "tessary/paths/nul_byte.h"

#include <gtest/gtest.h>

#include <string>

namespace tessary::paths {
namespace {

using namespace std::string_literals;

TEST(holds_nul_byte, finds_a_nul_anywhere_in_the_path) {
  struct Case {
    std::string path;
    bool holds;
  };
  const Case cases[] = {
      {"/show/dir", false},
      {"", false},
      {"/show/dir\0/../../etc"s, true},
      {"\0"s, true},
      {"/media/clip.mp4\0"s, true},
      {"\0/media/clip.mp4"s, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(holds_nul_byte(std::filesystem::path(c.path)), c.holds) << c.path.size();
  }
}

TEST(nul_byte_error, reads_as_a_path_error_and_compares_as_an_invalid_argument) {
  const auto error = nul_byte_error();
  EXPECT_TRUE(error);
  EXPECT_EQ(error.message(), "file name contained an unexpected NUL byte");
  // Comparing with an errc goes through the category's default_error_condition, which yields
  // invalid_argument.
  EXPECT_EQ(error, std::errc::invalid_argument);
}

}  // namespace
}  // namespace tessary::paths
