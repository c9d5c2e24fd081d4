#include "tessary/monitor/actor.h"

#include "testing/io_stepping.h"

#include <asio/io_context.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <set>

#include "tessary/log/log.h"
#include "test_folder.h"

namespace tessary::monitor {
namespace {

namespace fs = std::filesystem;
using testing::TempFolder;
using testing::write_file;

// Stands in for the workspace: records every path it is told about.
struct FakeWorkspace : actor::Actor<FakeWorkspace> {
  std::vector<fs::path>* changed;
  void handle(AssetChanged message, actor::Context<FakeWorkspace>&) { changed->push_back(message.path); }
};

std::size_t open_descriptor_count() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

class monitor_actor : public ::testing::Test {
 protected:
  ~monitor_actor() override {
    workspace_.reset();
    settle();
  }

  actor::Address<MonitorActor> start() {
    bool ready = false;
    auto monitor = start_monitor(system_, folder_.path(), workspace_->recipient<AssetChanged>().downgrade(),
                                 [&ready] { ready = true; });
    if (!monitor) {
      ADD_FAILURE() << to_string(monitor.error());
      std::abort();
    }
    // Changes are promised only once every folder is watched.
    if (!run_until([&] { return ready; })) ADD_FAILURE() << "the watches were never all set up";
    return std::move(*monitor);
  }

  // Runs what is ready on the main thread, without waiting.
  void settle() { actor::testing::settle(io_); }

  // Steps the io_context, waiting for the watcher thread's posts, until
  // `done` holds; a deadline turns a lost report into a failure, not a hang.
  bool run_until(const std::function<bool()>& done) {
    return actor::testing::run_until(io_, done, std::chrono::seconds(10));
  }

  bool received_all(std::set<fs::path> missing) {
    std::size_t checked = 0;
    return run_until([&] {
      for (; checked < changed_.size(); ++checked) missing.erase(changed_[checked]);
      return missing.empty();
    });
  }

  // Reports arrive in order, so once a later change arrived, every earlier
  // one has arrived too.
  void wait_for_earlier_reports() {
    const fs::path marker = folder_ / ("marker-" + std::to_string(markers_++));
    write_file(marker);
    ASSERT_TRUE(received_all({marker}));
  }

  TempFolder folder_;  // first: outlives every watcher
  asio::io_context io_;
  actor::System system_{io_};
  std::vector<fs::path> changed_;
  std::optional<actor::Address<FakeWorkspace>> workspace_ = actor::start(system_, FakeWorkspace{{}, &changed_}, 16);
  int markers_ = 0;
};

TEST_F(monitor_actor, tells_the_workspace_of_files_added_written_and_renamed_but_not_deleted) {
  write_file(folder_ / "old");
  write_file(folder_ / "doomed");
  const auto monitor = start();

  write_file(folder_ / "new");
  fs::rename(folder_ / "old", folder_ / "renamed");
  fs::create_directories(folder_ / "sub/deeper");
  write_file(folder_ / "sub/deeper/inner");
  fs::remove(folder_ / "doomed");
  EXPECT_TRUE(received_all(
      {folder_ / "new", folder_ / "old", folder_ / "renamed", folder_ / "sub", folder_ / "sub/deeper/inner"}));
  wait_for_earlier_reports();

  // Creation and the close after writing; nothing for each write, nothing merged.
  EXPECT_EQ(std::ranges::count(changed_, folder_ / "new"), 2);
  EXPECT_EQ(std::ranges::count(changed_, folder_ / "doomed"), 0);
}

TEST_F(monitor_actor, passes_on_any_create_modify_and_other_and_drops_the_rest) {
  const auto monitor = start();
  const EventKind kinds[] = {EventKind::Any,    EventKind::Access, EventKind::Create,
                             EventKind::Modify, EventKind::Remove, EventKind::Other};
  for (const EventKind kind : kinds) {
    const fs::path path = "/kind-" + std::to_string(static_cast<int>(kind));
    monitor.post(WatchEvent{FileEvent{kind, EventDetail::None, {path}}});
  }
  monitor.post(WatchEvent{std::unexpected(WatchFailure::from_errno(EACCES, {"/failure"}))});
  monitor.post(WatchEvent{FileEvent{EventKind::Modify, EventDetail::None, {"/first", "/second"}}});
  settle();
  EXPECT_EQ(changed_, (std::vector<fs::path>{"/kind-0", "/kind-2", "/kind-3", "/kind-5", "/first", "/second"}));
}

TEST_F(monitor_actor, loses_nothing_in_a_burst_of_thousands_of_changes) {
  const auto monitor = start();
  std::set<fs::path> written;
  // Nothing runs on the main thread meanwhile: the reports pile up far beyond
  // the monitor's mailbox (actor::DEFAULT_MAILBOX) and must all be taken.
  for (int i = 0; i < 3000; ++i) {
    const fs::path path = folder_ / ("file-" + std::to_string(i));
    write_file(path, "x");
    written.insert(path);
  }
  EXPECT_TRUE(received_all(written));
}

TEST_F(monitor_actor, cannot_watch_a_missing_folder) {
  const fs::path missing = folder_ / "Media/Assets";
  const auto monitor = start_monitor(system_, missing, workspace_->recipient<AssetChanged>().downgrade());
  ASSERT_FALSE(monitor);
  EXPECT_TRUE(monitor.error().failure == (WatchFailure{WatchFailure::PathNotFound{}, {missing}}))
      << to_string(monitor.error());
  EXPECT_EQ(
      to_string(monitor.error()),
      "Change watcher error: Input watch path is neither a file nor a directory. about [\"" + missing.string() + "\"]");
}

TEST_F(monitor_actor, does_not_keep_its_workspace_alive_and_logs_reports_it_can_no_longer_give) {
  const auto monitor = start();
  const auto workspace = workspace_->recipient<AssetChanged>().downgrade();
  workspace_.reset();
  settle();
  EXPECT_FALSE(workspace.upgrade());

  ::testing::internal::CaptureStderr();
  monitor.post(WatchEvent{FileEvent{EventKind::Create, EventDetail::None, {folder_ / "late"}}});
  settle();
  EXPECT_EQ(
      ::testing::internal::GetCapturedStderr(),
      log::format_line(log::Level::Error, "tessary::monitor::actor", "Recipient on monitor has been dropped") + "\n");
  EXPECT_TRUE(changed_.empty());
}

TEST_F(monitor_actor, ends_its_watcher_when_the_workspace_drops_it) {
  const std::size_t descriptors = open_descriptor_count();
  std::optional<actor::Address<MonitorActor>> monitor = start();
  write_file(folder_ / "seen");
  ASSERT_TRUE(received_all({folder_ / "seen"}));
  const auto weak = monitor->downgrade();

  monitor.reset();
  settle();
  EXPECT_FALSE(weak.upgrade());
  // The watcher's thread has been joined and its inotify and wake-up
  // descriptors closed.
  EXPECT_EQ(open_descriptor_count(), descriptors);

  // A report still on its way when the monitor went is dropped with a log line.
  ::testing::internal::CaptureStderr();
  forward_watch_event(weak, io_.get_executor(), FileEvent{EventKind::Create, EventDetail::None, {"/late"}});
  settle();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            log::format_line(log::Level::Error, "tessary::monitor::watcher", "Recipient has been dropped") + "\n");
  EXPECT_EQ(std::ranges::count(changed_, fs::path("/late")), 0);
}

}  // namespace
}  // namespace tessary::monitor
