/*
 * Table tests of same_path and path_hash, and of PathHash with PathEqual as the key rules of a
 * std::unordered_set.
 */
#include "tessary/paths/compare.h"

#include <gtest/gtest.h>

#include <unordered_set>

namespace tessary::paths {
namespace {

struct Case {
  std::string_view a;
  std::string_view b;
  bool same;
};

TEST(same_path, linux_paths_compare_by_components) {
  const Case cases[] = {
      {"/media/show/a.mp4", "/media/show/a.mp4", true},
      {"/media//show///a.mp4", "/media/show/a.mp4", true},
      {"/media/show/", "/media/show", true},
      {"/media/./show/.", "/media/show", true},
      {"./a", "a", true},
      {"/", "//", true},
      {"/media/Show", "/media/show", false},
      {"/media/show", "media/show", false},
      {"/media/../media/show", "/media/show", false},
      {"/media/show/a.mp4 ", "/media/show/a.mp4", false},
      {"/media/show\\a.mp4", "/media/show/a.mp4", false},
      {"", "/", false},
      {"", ".", true},
  };
  // Each pair is checked in both orders; hashes are compared only for equal pairs, since unequal
  // paths may share a hash.
  for (const Case& c : cases) {
    EXPECT_EQ(same_path(c.a, c.b), c.same) << c.a << " vs " << c.b;
    EXPECT_EQ(same_path(c.b, c.a), c.same) << c.b << " vs " << c.a;
    if (c.same) {
      EXPECT_EQ(path_hash(c.a), path_hash(c.b)) << c.a << " vs " << c.b;
    }
  }
}

TEST(same_path, serves_as_the_key_rule_of_unordered_containers) {
  // A lookup finds the stored "/shows/alpha/" only if PathHash sends both spellings to one bucket
  // and PathEqual then matches them.
  std::unordered_set<std::filesystem::path, PathHash, PathEqual> set;
  set.insert("/shows/alpha/");
  EXPECT_TRUE(set.contains("/shows//alpha"));
  EXPECT_TRUE(set.contains("/shows/./alpha"));
  // Case counts, because components compare byte for byte.
  EXPECT_FALSE(set.contains("/shows/Alpha"));
}

}  // namespace
}  // namespace tessary::paths
