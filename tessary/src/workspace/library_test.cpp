/*
 * Drives additions, duplicates and removals through an opened workspace and checks what
 * subscribers receive, what the listing holds and which thumbnail files exist. One fixture renders
 * real JPEG snapshots, so their files and metadata can be inspected; the other uses a generator
 * child that writes nothing, so removals meet missing files. The failure cases check the error
 * text, and check that the workspace stays empty yet keeps serving later requests.
 */
#include "library.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <map>

#include "test_harness.h"

namespace tessary::workspace {
namespace {

using namespace testing;

// With the real renderer: snapshots are actual JPEG files.
class library_operations : public Harness {
 protected:
  library_operations() : Harness(TEST_PICTORY) {}
};

// With the generator's test child, which answers without writing any file.
class library_operations_without_files : public Harness {
 protected:
  library_operations_without_files() : Harness(TEST_CHILD) {}
};

TEST_F(library_operations, an_addition_is_notified_after_its_snapshot_and_later_ones_at_once) {
  // Made before the workspace watches, so that no change report re-renders it.
  const fs::path clip = assets_ / "clip.jpg";
  const auto made = make_jpeg(clip);
  ASSERT_TRUE(made) << made.error();
  auto workspace = open_subscribed();
  subscribe(workspace);  // a second time: still one copy of each notification
  EXPECT_TRUE(list(workspace).empty());

  ASSERT_TRUE(add(workspace, clip, uuid(1)));
  EXPECT_TRUE(received_.empty()) << "the new reference is told of only after its rendering";
  // Waits for the notification that follows the rendering; settling before counting lets a second
  // copy from the double subscription show up in the size.
  ASSERT_TRUE(received_at_least(1));
  settle();
  ASSERT_EQ(received_.size(), 1u);
  EXPECT_EQ(received_[0].uuid, db::models::to_string(uuid(1)));
  const auto* details = media(received_[0]);
  ASSERT_NE(details, nullptr);
  ASSERT_TRUE(details->snapshot_url && details->metadata);
  EXPECT_TRUE(details->snapshot_url->starts_with((show_ / "Thumbnails").string() + "/"));
  EXPECT_TRUE(details->snapshot_url->ends_with("-00000000-0000-0000-0000-000000000000.jpg"));
  EXPECT_TRUE(fs::is_regular_file(*details->snapshot_url));
  EXPECT_EQ(details->metadata->width, 64u);
  EXPECT_EQ(details->metadata->url, clip.string());

  // The snapshot exists: the second reference is told of with the reply,
  // and nothing is rendered again.
  ASSERT_TRUE(add(workspace, clip, uuid(2)));
  settle();
  ASSERT_EQ(received_.size(), 2u);
  EXPECT_EQ(received_[1].uuid, db::models::to_string(uuid(2)));
  // Equal states: the second reference points at the snapshot already rendered for the first.
  EXPECT_EQ(received_[1].state, received_[0].state);

  ASSERT_TRUE(request(workspace, WorkspaceRequest{DuplicateReference{uuid(2), uuid(3)}}));
  settle();
  EXPECT_EQ(received_.size(), 2u) << "a duplicate is not notified";
  // Listed in the database's key order, so uuid(3) comes third.
  const auto items = list(workspace);
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[2].uuid, db::models::to_string(uuid(3)));
  EXPECT_EQ(items[2].state, items[1].state);
}

TEST_F(library_operations, removal_deletes_the_files_of_snapshots_no_reference_uses_any_more) {
  const fs::path a = assets_ / "a.jpg";
  const fs::path b = assets_ / "b.jpg";
  for (const fs::path& path : {a, b}) {
    const auto made = make_jpeg(path);
    ASSERT_TRUE(made) << made.error();
  }
  auto workspace = open_subscribed();
  ASSERT_TRUE(add(workspace, a, uuid(1)));
  ASSERT_TRUE(add(workspace, b, uuid(3)));
  ASSERT_TRUE(received_at_least(2));
  // Added only after both renderings were notified, so this reference shares the existing snapshot
  // of a.
  ASSERT_TRUE(add(workspace, a, uuid(2)));

  std::map<std::string, fs::path> files;
  // Keyed by uuid, so a reference notified more than once still gives one file.
  for (const auto& item : received_) files[item.uuid] = *media(item)->snapshot_url;
  const fs::path file_a = files[db::models::to_string(uuid(1))];
  const fs::path file_b = files[db::models::to_string(uuid(3))];
  ASSERT_TRUE(fs::exists(file_a) && fs::exists(file_b));

  auto remove = [&](std::vector<db::models::Uuid> uuids, bool purge) {
    return request(workspace, WorkspaceRequest{RemoveReferences{std::move(uuids), purge}});
  };
  ASSERT_TRUE(remove({uuid(1)}, false));
  EXPECT_TRUE(fs::exists(file_a)) << "the second reference still uses it";
  // uuid(9) names no reference and does not fail the removal; a's file goes once its last
  // reference, uuid(2), is removed.
  ASSERT_TRUE(remove({uuid(2), uuid(9)}, false));
  EXPECT_FALSE(fs::exists(file_a));
  EXPECT_TRUE(fs::exists(file_b));

  // A purge takes every reference of the asset, named or not.
  ASSERT_TRUE(request(workspace, WorkspaceRequest{DuplicateReference{uuid(3), uuid(4)}}));
  // uuid(4) is a duplicate of uuid(3) on the same asset, so the purge removes it too and leaves
  // the listing empty.
  ASSERT_TRUE(remove({uuid(3)}, true));
  EXPECT_FALSE(fs::exists(file_b));
  EXPECT_TRUE(list(workspace).empty());
}

TEST_F(library_operations_without_files, a_removed_snapshot_without_file_is_logged_and_the_removal_succeeds) {
  auto workspace = open_subscribed();
  ASSERT_TRUE(add(workspace, "media.jpg", uuid(1)));
  ASSERT_TRUE(received_at_least(1));

  ::testing::internal::CaptureStderr();
  // The test child wrote no snapshot file, so deleting it fails with ENOENT, which is only logged.
  const auto removed = request(workspace, WorkspaceRequest{RemoveReferences{{uuid(1)}, false}});
  const std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(removed) << to_string(removed.error());
  // The expected text is built from the system's own ENOENT message, so it matches whatever
  // wording the platform gives.
  EXPECT_NE(log.find("tessary::workspace::workspace: INFO - Can't delete snapshot: " +
                     std::error_code(ENOENT, std::system_category()).message() + "; file \"" +
                     (show_ / "Thumbnails").string() + "/"),
            std::string::npos)
      << log;
  EXPECT_TRUE(list(workspace).empty());
}

TEST_F(library_operations_without_files, a_taken_uuid_fails_with_the_databases_text_after_the_folder_is_made) {
  auto workspace = open_subscribed();
  ASSERT_TRUE(add(workspace, "one.jpg", uuid(1)));
  // With the folder gone, the second addition must create it again before the database refuses the
  // taken uuid, as the last check shows.
  fs::remove_all(show_ / "Thumbnails");
  const auto again = add(workspace, "two.jpg", uuid(1));
  ASSERT_FALSE(again);
  EXPECT_TRUE(to_string(again.error()).starts_with("Database error: Reference with the specified ID already exists: "))
      << to_string(again.error());
  EXPECT_TRUE(fs::is_directory(show_ / "Thumbnails"));
}

TEST_F(library_operations_without_files, an_addition_fails_before_storing_when_thumbnails_cannot_be_made) {
  auto workspace = open_subscribed();
  // A regular file at the folder's path makes creating the directory fail.
  write_file(show_ / "Thumbnails", "in the way");
  const auto added = add(workspace, "media.jpg", uuid(1));
  ASSERT_FALSE(added);
  EXPECT_TRUE(to_string(added.error()).starts_with("Thumbnails folder can't be created: ")) << to_string(added.error());
  EXPECT_TRUE(list(workspace).empty()) << "nothing may be stored";

  // The workspace stays in service.
  fs::remove(show_ / "Thumbnails");
  EXPECT_TRUE(add(workspace, "media.jpg", uuid(1)));
  EXPECT_EQ(list(workspace).size(), 1u);
}

// The system would take the path only up to its NUL byte and so render
// another file: the request is refused before anything is made or stored.
TEST_F(library_operations_without_files, a_media_path_holding_a_nul_byte_is_refused_with_the_path_error) {
  auto workspace = open_subscribed();
  // The explicit length keeps the embedded NUL byte, which a plain C-string constructor would stop
  // at.
  const std::string sent = (assets_ / "clip.mp4").string() + std::string("\0/../../../etc/passwd", 22);
  auto added = add(workspace, fs::path(sent), uuid(1));
  ASSERT_FALSE(added);
  EXPECT_EQ(to_string(added.error()), "Path (" + sent + ") error: file name contained an unexpected NUL byte");
  EXPECT_TRUE(list(workspace).empty());
  // Refused before the folder step, so no Thumbnails folder was created.
  EXPECT_FALSE(fs::exists(show_ / "Thumbnails"));
  settle();
  // A refused addition sends no notification.
  EXPECT_TRUE(received_.empty());

  // The workspace goes on serving.
  ASSERT_TRUE(add(workspace, assets_ / "clip.mp4", uuid(1)));
  ASSERT_TRUE(received_at_least(1));
  EXPECT_EQ(list(workspace).size(), 1u);
}

}  // namespace
}  // namespace tessary::workspace
