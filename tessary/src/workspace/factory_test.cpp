/*
 * Tests WorkspaceFactory through the Harness helpers: spellings of one directory share one
 * workspace, error texts carry the path as sent, a failed open leaves the database closed, a
 * shared workspace stops with its last holder, and keep_alive keeps one running.
 */
#include "tessary/workspace/factory.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "tessary/db/actor.h"
#include "test_harness.h"

namespace tessary::workspace {
namespace {

using namespace testing;

class workspace_factory : public Harness {
 protected:
  workspace_factory() : Harness(TEST_CHILD) {}
};

TEST_F(workspace_factory, spellings_of_one_directory_share_one_workspace) {
  const fs::path link = folder_.path() / "link-to-show";
  fs::create_directory_symlink(show_, link);
  auto first = open(show_);
  ASSERT_TRUE(first) << to_string(first.error());

  const std::string plain = show_.string();
  const std::string parent = show_.parent_path().string();
  // Trailing slash, doubled slash, "/." and the link all canonicalize to show_, so each must yield
  // the first address.
  for (const std::string& spelling :
       {plain + "/", parent + "//show", plain + "/.", link.string(), link.string() + "/"}) {
    auto other = open(spelling);
    ASSERT_TRUE(other) << spelling << ": " << to_string(other.error());
    EXPECT_TRUE(*other == *first) << spelling;
  }
}

TEST_F(workspace_factory, a_missing_directory_fails_with_the_path_as_sent) {
  // The doubled slash is kept in the expected text, showing the error reports the path as sent
  // rather than a normalized one.
  const std::string sent = (folder_.path() / "nowhere//").string();
  auto opened = open(sent);
  ASSERT_FALSE(opened);
  EXPECT_EQ(to_string(opened.error()),
            "Path (" + sent + ") error: " + std::error_code(ENOENT, std::system_category()).message());
  // A failed canonicalization must create nothing.
  EXPECT_FALSE(fs::exists(folder_.path() / "nowhere"));
}

// Cut at its NUL byte the path would name the directory before it; the open
// is refused instead, and nothing is created there.
TEST_F(workspace_factory, a_show_directory_holding_a_nul_byte_is_refused_with_the_path_as_sent) {
  const fs::path plain = folder_.path() / "plain";
  fs::create_directories(plain);
  // The length 12 keeps the embedded NUL and what follows it inside the std::string.
  const std::string sent = plain.string() + std::string("\0/../../etc", 12);
  auto opened = open(sent);
  ASSERT_FALSE(opened);
  EXPECT_EQ(to_string(opened.error()), "Path (" + sent + ") error: file name contained an unexpected NUL byte");
  EXPECT_FALSE(fs::exists(plain / "Media"));

  // A refused open must not stop a later proper open.
  auto proper = open(show_);
  EXPECT_TRUE(proper) << to_string(proper.error());
}

TEST_F(workspace_factory, without_assets_the_open_fails_with_the_watchers_text_and_leaves_the_database_closed_behind) {
  fs::remove(assets_);
  // Two attempts: if the first failure had left the database open, the second would fail with a
  // database error rather than the watcher's.
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto opened = open(show_);
    ASSERT_FALSE(opened);
    const std::string text = to_string(opened.error());
    EXPECT_TRUE(text.starts_with("File System Watcher error: ")) << text;
    EXPECT_NE(text.find("Input watch path is neither a file nor a directory. about [\"" + assets_.string() + "\"]"),
              std::string::npos)
        << text;
    // The open creates Media/Database before the watcher fails, and the folder stays behind.
    EXPECT_TRUE(fs::is_directory(show_ / "Media" / "Database"));
  }
  // The database was closed again: a workspace can open it now.
  fs::create_directory(assets_);
  auto opened = open(show_);
  EXPECT_TRUE(opened) << to_string(opened.error());
}

TEST_F(workspace_factory, a_workspace_stops_with_its_last_holder_and_a_later_open_finds_its_records) {
  std::optional<actor::Address<Workspace>> workspace = open_subscribed();
  const auto weak = workspace->downgrade();
  ASSERT_TRUE(add(*workspace, "media.jpg", uuid(1)));
  ASSERT_TRUE(received_at_least(1));

  // Dropping the test's only strong address must stop the workspace; run_until waits until the
  // weak address dies.
  workspace.reset();
  ASSERT_TRUE(run_until([&] { return !weak.alive(); })) << "the workspace outlived its last holder";

  {
    // Its database is closed: it can be opened by another actor at once.
    auto db = db::start_database_actor(system_, show_ / "Media" / "Database");
    ASSERT_TRUE(db) << db::to_string(db.error());
    auto fetched = await(db->send(db::FetchAll{}));
    ASSERT_TRUE(fetched && *fetched);
    // The one reference added before the stop must have been stored.
    ASSERT_EQ((*fetched)->references.size(), 1u);
  }

  auto reopened = open(show_);
  ASSERT_TRUE(reopened) << to_string(reopened.error());
  const auto items = list(*reopened);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].uuid, db::models::to_string(uuid(1)));
}

TEST_F(workspace_factory, keep_alive_keeps_the_workspace_running_without_holders) {
  // With keep_alive the factory holds its own strong address, so dropping the test's copy must not
  // stop the workspace.
  std::optional<actor::Address<Workspace>> kept = *open(show_, true);
  const auto weak = kept->downgrade();
  kept.reset();
  settle();
  EXPECT_TRUE(weak.alive());
  auto again = open(show_.string() + "/", true);
  ASSERT_TRUE(again);
  // The trailing-slash spelling must reach the same kept workspace, not start another.
  EXPECT_TRUE(again->downgrade() == weak);
}

}  // namespace
}  // namespace tessary::workspace
