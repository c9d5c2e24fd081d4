/*
 * Checks that snapshot_file_path names a file by its asset and transformation uuids, or the nil
 * uuid when there is no transformation, and that swept_name accepts exactly that name and its
 * hidden rendering name, rejecting near misses.
 */
#include "thumbnail_files.h"

#include <gtest/gtest.h>

#include "test_harness.h"

namespace tessary::workspace {
namespace {

using namespace testing;

TEST(snapshot_file_path, names_the_asset_and_the_transformation_or_the_nil_uuid) {
  const fs::path folder = "/show/Thumbnails";
  EXPECT_EQ(snapshot_file_path(folder, uuid(1), std::nullopt),
            "/show/Thumbnails/10000000-0000-0000-0000-000000000001-00000000-0000-0000-0000-000000000000.jpg");
  EXPECT_EQ(snapshot_file_path(folder, uuid(1), uuid(2)),
            "/show/Thumbnails/10000000-0000-0000-0000-000000000001-10000000-0000-0000-0000-000000000002.jpg");
}

TEST(swept_name, knows_the_names_a_snapshot_and_its_rendering_are_given_and_no_others) {
  const std::string name = snapshot_file_path("/show/Thumbnails", uuid(1), uuid(2)).filename().string();
  const db::SnapshotPair pair{uuid(1), uuid(2)};

  const auto snapshot = swept_name(name);
  ASSERT_TRUE(snapshot);
  EXPECT_EQ(snapshot->kind, SweptName::Kind::Snapshot);
  EXPECT_EQ(snapshot->pair, pair);

  // The hidden name is "." plus the snapshot name plus "." plus exactly 16 lower-case hex digits
  // plus ".tmp".
  const auto hidden = swept_name("." + name + ".0123456789abcdef.tmp");
  ASSERT_TRUE(hidden);
  EXPECT_EQ(hidden->kind, SweptName::Kind::Temporary);
  EXPECT_EQ(hidden->pair, pair);

  // Each fails one rule: no digits, upper-case hex, 15 digits, or one character short.
  for (const std::string& other :
       {std::string("notes.txt"), name + ".bak", "." + name + ".tmp", "." + name + ".0123456789ABCDEF.tmp",
        "." + name + ".0123456789abcde.tmp", name.substr(1)}) {
    EXPECT_FALSE(swept_name(other)) << other;
  }
}

}  // namespace
}  // namespace tessary::workspace
