/*
 * Table test of same_windows_path over drives, verbatim and UNC prefixes and relative paths. Each
 * pair is checked in both orders, because the result must not depend on argument order.
 */
#include "compare_windows.h"

#include <gtest/gtest.h>

namespace tessary::paths {
namespace {

struct Case {
  std::string_view a;
  std::string_view b;
  bool same;
};

TEST(same_windows_path, follows_the_windows_component_rules) {
  const Case cases[] = {
      {"C:\\Media\\a b.mp4", "C:\\Media\\a b.mp4", true},
      {"C:\\Media\\a b.mp4", "c:/Media/a b.mp4", true},
      {"C:\\Media\\\\a b.mp4", "C:\\Media\\a b.mp4", true},
      {"C:\\Media\\", "C:\\Media", true},
      {"C:\\Media\\.\\a.mp4", "C:\\Media\\a.mp4", true},
      {"C:\\Media\\A.mp4", "C:\\Media\\a.mp4", false},
      {"C:\\Media\\..\\a.mp4", "C:\\a.mp4", false},
      {"C:Media", "C:\\Media", false},
      {"D:\\Media", "C:\\Media", false},
      // The extended-length form is a prefix of its own.
      {"\\\\?\\C:\\Media\\a.mp4", "C:\\Media\\a.mp4", false},
      {"\\\\?\\C:\\Media\\a.mp4", "\\\\?\\c:\\Media\\a.mp4", true},
      {"\\\\?\\C:\\Media\\\\a.mp4", "\\\\?\\C:\\Media\\a.mp4", true},
      // Inside it "." is a component and "/" is an ordinary character.
      {"\\\\?\\C:\\Media\\.\\a.mp4", "\\\\?\\C:\\Media\\a.mp4", false},
      {"\\\\?\\C:\\Media/a.mp4", "\\\\?\\C:\\Media\\a.mp4", false},
      {"\\\\server\\share\\a.mp4", "//server/share/a.mp4", true},
      {"\\\\server\\share\\a.mp4", "\\\\Server\\share\\a.mp4", false},
      {"\\\\server\\share", "\\\\server\\share\\", true},
      {"\\\\?\\UNC\\server\\share\\a", "\\\\server\\share\\a", false},
      {".\\a.mp4", "a.mp4", false},
      {"a\\.\\b", "a\\b", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(same_windows_path(c.a, c.b), c.same) << c.a << " vs " << c.b;
    EXPECT_EQ(same_windows_path(c.b, c.a), c.same) << c.b << " vs " << c.a;
  }
}

}  // namespace
}  // namespace tessary::paths
