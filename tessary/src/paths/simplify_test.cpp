/*
 * Checks that simplify_path returns Linux paths unchanged, including empty, relative and
 * doubled-slash text and text holding a Windows verbatim prefix.
 */
#include "tessary/paths/simplify.h"

#include <gtest/gtest.h>

namespace tessary::paths {
namespace {

TEST(simplify_path, is_the_identity_on_linux_paths) {
  const std::string_view paths[] = {"/shows/alpha/Media/Assets/a.mp4", "relative/./a", "", "//double//slash/",
                                    "/tmp/\\\\?\\C:\\x"};
  for (const std::string_view path : paths) {
    EXPECT_EQ(simplify_path(path).native(), path);
  }
}

}  // namespace
}  // namespace tessary::paths
