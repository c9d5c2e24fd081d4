#include "snapshots.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>

#include "tessary/db/actor.h"
#include "test_harness.h"

namespace tessary::workspace {
namespace {

using namespace testing;

class snapshot_retries : public ChildRequestLog, public Harness {
 protected:
  snapshot_retries() : Harness(TEST_CHILD) {}
};

TEST_F(snapshot_retries, a_failing_snapshot_is_tried_four_times_and_each_failure_is_notified) {
  std::optional<actor::Address<Workspace>> workspace = open_subscribed();
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(add(*workspace, "error:broken", uuid(1)));
  ASSERT_TRUE(received_at_least(4));
  // Each failure names the media file, the snapshot and its reference.
  const std::string log = ::testing::internal::GetCapturedStderr();
  const std::string failed =
      "ERROR - Generator failed with an error: Thumbnail generation error: Generator error broken; "
      "file \"error:broken\", snapshot (";
  const std::string named =
      ", 00000000-0000-0000-0000-000000000000), reference " + db::models::to_string(uuid(1)) + "\n";
  std::size_t said = 0;
  for (auto at = log.find(failed); at != std::string::npos; at = log.find(failed, at + 1)) {
    const auto line_end = log.find('\n', at);
    if (log.substr(at, line_end + 1 - at).ends_with(named)) ++said;
  }
  EXPECT_EQ(said, 4u) << log;

  // A fifth attempt would have been posted before the fourth broadcast: once
  // a listing has passed it and the generator has served a later request,
  // it would be in the child's log.
  list(*workspace);
  settle();
  auto generator = system_.service<generator::GeneratorActor>();
  generator::Generate marker{"marker", "marker.jpg", std::nullopt};
  ASSERT_TRUE(await(generator.send(std::move(marker))));
  EXPECT_EQ(count("error:broken"), 4u);
  ASSERT_EQ(received_.size(), 4u);
  for (const auto& item : received_) {
    EXPECT_EQ(item.uuid, db::models::to_string(uuid(1)));
    EXPECT_EQ(error_code(item), 500);
  }

  const auto weak = workspace->downgrade();
  workspace.reset();
  ASSERT_TRUE(run_until([&] { return !weak.alive(); }));
  auto db = db::start_database_actor(system_, show_ / "Media" / "Database");
  ASSERT_TRUE(db);
  auto fetched = await(db->send(db::FetchAll{}));
  ASSERT_TRUE(fetched && *fetched);
  ASSERT_EQ((*fetched)->snapshots.size(), 1u);
  EXPECT_EQ((*fetched)->snapshots[0].state, db::models::SnapshotState::Failed);
  EXPECT_EQ((*fetched)->snapshots[0].num_tries, 4);
}

TEST_F(snapshot_retries, a_reference_removed_during_its_rendering_gets_no_notification) {
  auto workspace = open_subscribed();
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(add(workspace, "slow", uuid(1)));
  // Removed once the child has begun: it answers 200 ms after reading.
  ASSERT_TRUE(run_until([&] { return count("slow") == 1; }));
  ASSERT_TRUE(request(workspace, WorkspaceRequest{RemoveReferences{{uuid(1)}, false}}));
  // The slow answer comes after the removal; a later request passes it.
  auto generator = system_.service<generator::GeneratorActor>();
  generator::Generate marker{"marker", "marker.jpg", std::nullopt};
  ASSERT_TRUE(await(generator.send(std::move(marker))));
  list(workspace);
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(received_.empty());
  // A removal racing its render is routine: said, not reported as a fault,
  // naming the media file and the snapshot.
  EXPECT_NE(log.find("INFO - Database error: Database error: Snapshot missing: "), std::string::npos) << log;
  EXPECT_EQ(log.find("ERROR"), std::string::npos) << log;
  EXPECT_NE(log.find("Snapshot missing: ("), std::string::npos) << log;
  EXPECT_NE(log.find("; file \"slow\", snapshot ("), std::string::npos) << log;
}

// With the real renderer and real media in the watched folder.
class asset_changes : public Harness {
 protected:
  asset_changes() : Harness(TEST_PICTORY) {}
};

class render_coalescing : public ChildRequestLog, public Harness {
 protected:
  render_coalescing() : Harness(TEST_CHILD) {}
};

TEST_F(render_coalescing, changes_during_a_rendering_cost_one_more_rendering_not_one_each) {
  const fs::path clip = assets_ / "clip.mov";
  const fs::path hold = clip.string() + ".hold";
  write_file(clip, "anything: the test child reads nothing of it");
  write_file(hold, "");
  auto workspace = open_subscribed();
  ASSERT_TRUE(add(workspace, clip, uuid(1)));
  ASSERT_TRUE(run_until([&] { return count(clip.string()) == 1; })) << "the first rendering never began";

  // The monitor may add changes of its own; these ten are certain to have
  // been handled before the held rendering ends.
  for (int change = 0; change < 10; ++change) {
    ASSERT_TRUE(await(workspace.send(monitor::AssetChanged{clip})));
  }
  fs::remove(hold);
  const auto media_notifications = [&] {
    return std::ranges::count_if(received_, [](auto& item) { return media(item); });
  };
  ASSERT_TRUE(run_until([&] { return media_notifications() == 2; }));
  settle();
  EXPECT_EQ(count(clip.string()), 2u);

  // With nothing running, a change renders again at once.
  ASSERT_TRUE(await(workspace.send(monitor::AssetChanged{clip})));
  ASSERT_TRUE(run_until([&] { return media_notifications() == 3; }));
  EXPECT_EQ(count(clip.string()), 3u);
}

// Renderings queued behind one the test child holds open: they wait in the
// generator's mailbox until the hold is released.
class queued_renders : public ChildRequestLog, public ChildWritesOutput, public Harness {
 protected:
  queued_renders() : Harness(TEST_CHILD) {}

  // Files in the watched folder, made before the workspace opens so that the
  // monitor reports none of them.
  fs::path media_file(const std::string& name) {
    const fs::path path = assets_ / name;
    write_file(path, "anything: the test child reads nothing of it");
    return path;
  }

  // Adds the reference `id` to `blocker` and waits until the child has begun
  // rendering it; it renders until release() is called.
  void hold_the_child(const actor::Address<Workspace>& workspace, const fs::path& blocker, db::models::Uuid id) {
    write_file(hold_of(blocker), "");
    ASSERT_TRUE(add(workspace, blocker, id));
    ASSERT_TRUE(run_until([&] { return count(blocker.string()) == 1; })) << "the held rendering never began";
  }
  void release(const fs::path& blocker) { fs::remove(hold_of(blocker)); }

  // A later request to the generator passes anything queued there, and a
  // listing passes every outcome stored before it.
  void pass_the_queue(const actor::Address<Workspace>& workspace) {
    auto generator = system_.service<generator::GeneratorActor>();
    // The child writes this output too: it goes with the test's folder.
    generator::Generate marker{"marker", folder_.path() / "marker.jpg", std::nullopt};
    ASSERT_TRUE(await(generator.send(std::move(marker))));
    list(workspace);
    settle();
  }

  std::vector<const proto::tessary::Item*> media_of(const db::models::Uuid& reference) const {
    std::vector<const proto::tessary::Item*> found;
    for (const auto& item : received_) {
      if (item.uuid == db::models::to_string(reference) && media(item)) found.push_back(&item);
    }
    return found;
  }
  std::size_t notifications_of(const db::models::Uuid& reference) const {
    return std::ranges::count_if(received_, [&](auto& item) { return item.uuid == db::models::to_string(reference); });
  }

  std::set<fs::path> thumbnail_files() const {
    std::set<fs::path> files;
    for (const auto& entry : fs::directory_iterator(show_ / "Thumbnails")) files.insert(entry.path());
    return files;
  }

 private:
  static fs::path hold_of(const fs::path& file) { return file.string() + ".hold"; }
};

TEST_F(queued_renders, a_snapshot_waiting_for_the_child_is_rendered_once_however_often_it_changes) {
  struct Case {
    std::string name;
    int changes;
  };
  const std::vector<Case> cases = {{"once.mov", 1}, {"twice.mov", 2}, {"often.mov", 10}};
  const fs::path blocker = media_file("blocker.mov");
  std::vector<fs::path> files;
  for (const auto& c : cases) files.push_back(media_file(c.name));
  auto workspace = open_subscribed();
  for (std::size_t i = 0; i < cases.size(); ++i) ASSERT_TRUE(add(workspace, files[i], uuid(10 + i)));
  ASSERT_TRUE(run_until([&] { return received_.size() == cases.size(); }));

  hold_the_child(workspace, blocker, uuid(1));
  if (HasFatalFailure()) return;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    for (int change = 0; change < cases[i].changes; ++change) {
      ASSERT_TRUE(await(workspace.send(monitor::AssetChanged{files[i]})));
    }
  }
  release(blocker);
  ASSERT_TRUE(run_until([&] { return received_.size() == 2 * cases.size() + 1; }));
  pass_the_queue(workspace);

  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(count(files[i].string()), 2u) << cases[i].name << ": the first rendering and one for its changes";
    EXPECT_EQ(media_of(uuid(10 + i)).size(), 2u) << cases[i].name;
  }
  EXPECT_EQ(received_.size(), 2 * cases.size() + 1);
}

TEST_F(queued_renders, a_reference_removed_while_its_rendering_waits_never_reaches_the_child) {
  const fs::path blocker = media_file("blocker.mov");
  const fs::path removed = media_file("removed.mov");
  auto workspace = open_subscribed();
  hold_the_child(workspace, blocker, uuid(1));
  if (HasFatalFailure()) return;
  ASSERT_TRUE(add(workspace, removed, uuid(2)));
  ASSERT_TRUE(request(workspace, WorkspaceRequest{RemoveReferences{{uuid(2)}, false}}));
  release(blocker);
  ASSERT_TRUE(run_until([&] { return media_of(uuid(1)).size() == 1; }));
  pass_the_queue(workspace);

  EXPECT_EQ(count(removed.string()), 0u);
  EXPECT_EQ(notifications_of(uuid(2)), 0u);
  const auto items = list(workspace);
  ASSERT_EQ(items.size(), 1u);
  ASSERT_NE(media(items[0]), nullptr);
  EXPECT_EQ(thumbnail_files(), std::set<fs::path>{*media(items[0])->snapshot_url});
}

TEST_F(queued_renders, the_file_rendered_for_a_reference_removed_meanwhile_is_deleted_and_others_stay) {
  const fs::path removed = media_file("removed.mov");
  const fs::path kept = media_file("kept.mov");
  auto workspace = open_subscribed();
  hold_the_child(workspace, removed, uuid(1));
  if (HasFatalFailure()) return;
  ASSERT_TRUE(add(workspace, kept, uuid(2)));
  ASSERT_TRUE(request(workspace, WorkspaceRequest{RemoveReferences{{uuid(1)}, false}}));
  release(removed);
  // The kept one renders after the removed one, whose outcome is handled first.
  ASSERT_TRUE(run_until([&] { return media_of(uuid(2)).size() == 1; }));
  pass_the_queue(workspace);

  // The child did write the removed reference's file: it rendered it once.
  EXPECT_EQ(count(removed.string()), 1u);
  EXPECT_EQ(notifications_of(uuid(1)), 0u);
  EXPECT_EQ(thumbnail_files(), std::set<fs::path>{*media(*media_of(uuid(2)).front())->snapshot_url});
}

TEST_F(queued_renders, each_file_touched_while_the_child_is_busy_is_rendered_once_more) {
  // `touch` opens each file for writing and sets its times: two events per
  // file from the real monitor. The child is kept busy meanwhile, so that
  // every file's rendering waits while both of its events arrive.
  constexpr std::size_t FILES = 40;
  const fs::path blocker = media_file("blocker.mov");
  std::vector<fs::path> files;
  std::string command = "touch";
  for (std::size_t i = 0; i < FILES; ++i) {
    files.push_back(media_file("clip-" + std::to_string(i) + ".mov"));
    command += " '" + files.back().string() + "'";
  }
  auto workspace = open_subscribed();
  for (std::size_t i = 0; i < FILES; ++i) ASSERT_TRUE(add(workspace, files[i], uuid(10 + i)));
  ASSERT_TRUE(run_until([&] { return received_.size() == FILES; }));
  hold_the_child(workspace, blocker, uuid(1));
  if (HasFatalFailure()) return;

  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  // Each file's first event has been handled once its item is pending again;
  // its second came right behind it.
  bool all_pending = false;
  for (int listing = 0; listing < 10'000 && !all_pending; ++listing) {
    const auto items = list(workspace);
    all_pending = std::ranges::count_if(items, [](auto& item) { return is_pending(item); }) == FILES + 1;
  }
  ASSERT_TRUE(all_pending);
  release(blocker);
  ASSERT_TRUE(run_until([&] { return received_.size() == 2 * FILES + 1; }));
  pass_the_queue(workspace);
  for (const auto& file : files) EXPECT_EQ(count(file.string()), 2u) << file;
  EXPECT_EQ(received_.size(), 2 * FILES + 1);
}

TEST_F(asset_changes, a_changed_file_starts_a_new_series_of_renderings_after_four_failures) {
  const fs::path clip = assets_ / "clip.jpg";
  write_file(clip, "not a picture at all");
  auto workspace = open_subscribed();
  ASSERT_TRUE(add(workspace, clip, uuid(1)));
  ASSERT_TRUE(received_at_least(4));
  for (const auto& item : received_) EXPECT_EQ(error_code(item), 500);

  const auto made = make_jpeg(clip);
  ASSERT_TRUE(made) << made.error();
  ASSERT_TRUE(run_until([&] { return media(received_.back()) != nullptr; }))
      << "the changed file was not rendered again";
  const auto items = list(workspace);
  ASSERT_EQ(items.size(), 1u);
  ASSERT_NE(media(items[0]), nullptr);
  EXPECT_TRUE(fs::is_regular_file(*media(items[0])->snapshot_url));
}

}  // namespace
}  // namespace tessary::workspace
