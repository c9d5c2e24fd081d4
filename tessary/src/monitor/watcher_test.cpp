#include "tessary/monitor/watcher.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <cerrno>
#include <cstdio>
#include <string>
#include <mutex>
#include <set>

#include "test_folder.h"
#include "watch_tree.h"

namespace tessary::monitor {
namespace {

namespace fs = std::filesystem;
using testing::TempFolder;
using testing::write_file;

// Collects the watcher's reports from its thread; tests wait on a condition
// with a deadline instead of sleeping.
class Collector {
 public:
  FileWatcher::Callback callback() {
    return [this](WatchResult result) {
      std::lock_guard lock(mutex_);
      results_.push_back(std::move(result));
      changed_.notify_all();
    };
  }

  // Waits until an event with `path` (and `kind`/`detail` when given) arrived.
  bool wait_for(const fs::path& path, std::optional<EventKind> kind = {}, std::optional<EventDetail> detail = {}) {
    return wait_until([&](const std::vector<WatchResult>& results) {
      return std::ranges::any_of(results, [&](const WatchResult& r) {
        return r && r->paths == std::vector{path} && (!kind || r->kind == *kind) && (!detail || r->detail == *detail);
      });
    });
  }

  // Waits until every path of `paths` was reported at least once.
  bool wait_for_all(const std::set<fs::path>& paths) {
    return wait_until([&](const std::vector<WatchResult>& results) {
      std::set<fs::path> seen;
      for (const auto& r : results) {
        if (r) seen.insert(r->paths.begin(), r->paths.end());
      }
      return std::ranges::includes(seen, paths);
    });
  }

  std::vector<WatchResult> results() {
    std::lock_guard lock(mutex_);
    return results_;
  }

  // Events about `path` received so far.
  std::vector<FileEvent> events_about(const fs::path& path) {
    std::vector<FileEvent> found;
    for (auto& r : results()) {
      if (r && r->paths == std::vector{path}) found.push_back(*r);
    }
    return found;
  }

 private:
  template <class Predicate>
  bool wait_until(Predicate done) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return done(results_); });
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<WatchResult> results_;
};

class file_watcher : public ::testing::Test {
 protected:
  FileWatcher start(const fs::path& root) {
    auto ready = std::make_shared<std::promise<std::size_t>>();
    auto watcher = FileWatcher::watch(root, collector_.callback(),
                                      [ready](WatchCount folders) { ready->set_value(folders.watched); });
    if (!watcher) ADD_FAILURE() << to_string(watcher.error());
    // Changes are promised only once every folder is watched.
    if (ready->get_future().wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      ADD_FAILURE() << "the watches were never all set up";
    }
    return std::move(*watcher);
  }
  // inotify keeps its records in order, so once a later change has arrived,
  // anything an earlier action would have caused has arrived too.
  void settle() {
    const fs::path marker = folder_ / ("marker-" + std::to_string(markers_++));
    write_file(marker);
    ASSERT_TRUE(collector_.wait_for(marker, EventKind::Modify));
  }

  TempFolder folder_;
  Collector collector_;
  int markers_ = 0;
};

TEST_F(file_watcher, reports_each_kind_of_change_with_its_path) {
  write_file(folder_ / "existing");
  write_file(folder_ / "doomed");
  auto watcher = start(folder_.path());

  write_file(folder_ / "new");
  fs::permissions(folder_ / "existing", fs::perms::owner_exec, fs::perm_options::add);
  fs::rename(folder_ / "existing", folder_ / "renamed");
  fs::remove(folder_ / "doomed");

  struct Case {
    fs::path path;
    EventKind kind;
    EventDetail detail;
  };
  const Case cases[] = {
      {folder_ / "new", EventKind::Create, EventDetail::None},
      {folder_ / "new", EventKind::Modify, EventDetail::Data},
      {folder_ / "existing", EventKind::Modify, EventDetail::Metadata},
      {folder_ / "existing", EventKind::Modify, EventDetail::NameFrom},
      {folder_ / "renamed", EventKind::Modify, EventDetail::NameTo},
      {folder_ / "doomed", EventKind::Remove, EventDetail::None},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(collector_.wait_for(c.path, c.kind, c.detail))
        << c.path << " kind " << int(c.kind) << " detail " << int(c.detail);
  }
}

TEST_F(file_watcher, reports_a_written_file_once_it_is_closed_and_never_a_read) {
  write_file(folder_ / "read-me", "contents");
  auto watcher = start(folder_.path());

  std::FILE* file = std::fopen((folder_ / "growing").c_str(), "wb");
  ASSERT_NE(file, nullptr);
  for (int i = 0; i < 5; ++i) {
    std::fputs("chunk", file);
    std::fflush(file);
  }
  std::string contents;
  std::ifstream(folder_ / "read-me") >> contents;
  settle();
  // Only the creation so far: neither the writes nor the read are reported.
  EXPECT_EQ(collector_.events_about(folder_ / "growing"),
            (std::vector{FileEvent{EventKind::Create, EventDetail::None, {folder_ / "growing"}}}));
  EXPECT_TRUE(collector_.events_about(folder_ / "read-me").empty());

  std::fclose(file);
  EXPECT_TRUE(collector_.wait_for(folder_ / "growing", EventKind::Modify, EventDetail::Data));
}

TEST_F(file_watcher, watches_folders_below_the_root_and_those_made_later) {
  fs::create_directories(folder_ / "old/deep");
  auto watcher = start(folder_.path());

  write_file(folder_ / "old/deep/a");
  // Made and filled at once: the files land before the watcher can add a watch
  // on the new folders, so they must be found by scanning them.
  fs::create_directories(folder_ / "new/x/y");
  write_file(folder_ / "new/x/y/b");
  write_file(folder_ / "new/c");
  EXPECT_TRUE(
      collector_.wait_for_all({folder_ / "old/deep/a", folder_ / "new", folder_ / "new/x/y/b", folder_ / "new/c"}));

  // And the new folders stay watched.
  settle();
  write_file(folder_ / "new/x/y/later");
  EXPECT_TRUE(collector_.wait_for(folder_ / "new/x/y/later", EventKind::Modify, EventDetail::Data));
}

TEST_F(file_watcher, follows_folders_moved_in_out_and_around) {
  TempFolder outside;
  fs::create_directories(outside / "incoming/inner");
  write_file(outside / "incoming/inner/file");
  fs::create_directories(folder_ / "leaving");
  fs::create_directories(folder_ / "moving");
  write_file(folder_ / "moving/clip.mp4");
  auto watcher = start(folder_.path());

  fs::rename(outside / "incoming", folder_ / "incoming");
  fs::rename(folder_ / "leaving", outside / "left");
  fs::rename(folder_ / "moving", folder_ / "moved");
  EXPECT_TRUE(collector_.wait_for(folder_ / "incoming", EventKind::Modify, EventDetail::NameTo));
  EXPECT_TRUE(collector_.wait_for(folder_ / "moving", EventKind::Modify, EventDetail::NameFrom));
  EXPECT_TRUE(collector_.wait_for(folder_ / "moved", EventKind::Modify, EventDetail::NameTo));
  settle();

  // A folder renamed or moved in is reported by its names alone, not by each
  // entry inside it.
  for (const fs::path& inside : {folder_ / "incoming/inner", folder_ / "incoming/inner/file",
                                 folder_ / "moved/clip.mp4", folder_ / "moving/clip.mp4"}) {
    EXPECT_TRUE(collector_.events_about(inside).empty()) << inside;
  }

  // Changes are reported under the folders' new paths, and none from outside.
  write_file(folder_ / "incoming/inner/later");
  write_file(folder_ / "moved/later");
  write_file(outside / "left/gone");
  settle();
  EXPECT_FALSE(collector_.events_about(folder_ / "incoming/inner/later").empty());
  EXPECT_FALSE(collector_.events_about(folder_ / "moved/later").empty());
  for (const auto& result : collector_.results()) {
    if (!result) continue;
    const auto& path = result->paths.front().native();
    EXPECT_FALSE(path.starts_with(outside.path().native())) << path;
    EXPECT_FALSE(path.starts_with((folder_ / "leaving/").native())) << path;
    EXPECT_FALSE(path.starts_with((folder_ / "moving/").native())) << path;
  }
}

TEST_F(file_watcher, loses_nothing_in_a_burst_of_thousands_of_files) {
  auto watcher = start(folder_.path());
  fs::create_directories(folder_ / "burst");
  std::set<fs::path> written;
  for (int i = 0; i < 4000; ++i) {
    const fs::path path = folder_ / "burst" / ("file-" + std::to_string(i));
    write_file(path, "x");
    written.insert(path);
  }
  EXPECT_TRUE(collector_.wait_for_all(written));
  for (const auto& result : collector_.results()) {
    EXPECT_TRUE(result) << to_string(result.error());
    if (result) {
      EXPECT_NE(result->detail, EventDetail::Rescan) << "the queue overflowed";
    }
  }
}

TEST_F(file_watcher, watches_a_single_file) {
  write_file(folder_ / "only");
  write_file(folder_ / "other");
  auto watcher = start(folder_ / "only");
  write_file(folder_ / "other");
  write_file(folder_ / "only", "changed");
  ASSERT_TRUE(collector_.wait_for(folder_ / "only", EventKind::Modify, EventDetail::Data));
  EXPECT_TRUE(collector_.events_about(folder_ / "other").empty());
}

std::size_t open_descriptor_count() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

TEST_F(file_watcher, refuses_a_path_that_is_neither_file_nor_folder_and_keeps_no_descriptor) {
  ::mkfifo((folder_ / "fifo").c_str(), 0600);
  const std::size_t descriptors = open_descriptor_count();
  for (const fs::path& path : {folder_ / "missing", folder_ / "fifo"}) {
    const auto watcher = FileWatcher::watch(path, collector_.callback());
    ASSERT_FALSE(watcher);
    EXPECT_TRUE(watcher.error() == (WatchFailure{WatchFailure::PathNotFound{}, {path}})) << to_string(watcher.error());
    EXPECT_EQ(to_string(watcher.error()),
              "Input watch path is neither a file nor a directory. about [\"" + path.string() + "\"]");
  }
  EXPECT_EQ(open_descriptor_count(), descriptors);
}

TEST_F(file_watcher, stops_reporting_and_closes_its_descriptors_when_destroyed) {
  const std::size_t descriptors = open_descriptor_count();
  {
    auto watcher = start(folder_.path());
    EXPECT_GT(open_descriptor_count(), descriptors);
    write_file(folder_ / "seen");
    ASSERT_TRUE(collector_.wait_for(folder_ / "seen", EventKind::Modify));
  }
  const std::size_t reports = collector_.results().size();
  EXPECT_EQ(open_descriptor_count(), descriptors);
  write_file(folder_ / "unseen");
  EXPECT_EQ(collector_.results().size(), reports);
}

// An overflow cannot be forced on a real queue without privileges to shrink
// it, so the tree is handed the kernel's overflow record directly.
TEST(watch_tree, reports_every_entry_again_after_the_queue_overflowed) {
  TempFolder folder;
  fs::create_directories(folder / "sub/deeper");
  write_file(folder / "top");
  write_file(folder / "sub/deeper/file");
  const int inotify = ::inotify_init1(IN_CLOEXEC);
  ASSERT_GE(inotify, 0);
  WatchTree tree(inotify);
  ASSERT_TRUE(tree.watch_root(folder.path()));

  // A folder that appeared while records were being lost has no watch yet.
  fs::create_directories(folder / "unseen");
  write_file(folder / "unseen/file");
  std::set<fs::path> reported;
  inotify_event overflow{};
  overflow.wd = -1;
  overflow.mask = IN_Q_OVERFLOW;
  tree.handle(overflow, {}, [&](WatchResult result) {
    ASSERT_TRUE(result);
    EXPECT_EQ(result->kind, EventKind::Any);
    EXPECT_EQ(result->detail, EventDetail::Rescan);
    reported.insert(result->paths.front());
  });
  EXPECT_EQ(reported, (std::set<fs::path>{folder / "top", folder / "sub", folder / "sub/deeper",
                                          folder / "sub/deeper/file", folder / "unseen", folder / "unseen/file"}));
  EXPECT_EQ(tree.watch_count(), 4u);  // the root, sub, sub/deeper and the new one
  ::close(inotify);
}

// The user's watch budget is shared by the whole machine's processes of the
// user, so a test cannot own it: the tree is given a budget of its own, which
// refuses as the kernel does (ENOSPC) once it is spent.
TEST(watch_tree, watches_what_the_budget_allows_counts_the_rest_and_never_refuses_the_root) {
  TempFolder folder;
  for (int branch = 0; branch < 4; ++branch) {
    for (int leaf = 0; leaf < 5; ++leaf)
      fs::create_directories(folder / ("b" + std::to_string(branch)) / std::to_string(leaf));
  }
  const std::size_t folders = 1 + 4 + 4 * 5;
  const int inotify = ::inotify_init1(IN_CLOEXEC);
  ASSERT_GE(inotify, 0);
  for (std::size_t budget : {std::size_t{0}, std::size_t{1}, std::size_t{7}, folders, folders + 10}) {
    SCOPED_TRACE(budget);
    std::size_t left = budget;
    WatchTree tree(inotify, [&left](int fd, const char* path, std::uint32_t mask) {
      if (left == 0) {
        errno = ENOSPC;
        return -1;
      }
      --left;
      return ::inotify_add_watch(fd, path, mask);
    });
    ASSERT_TRUE(tree.watch_root(folder.path()));
    const std::size_t watched = std::min(budget, folders);
    EXPECT_EQ(tree.watch_count(), watched);
    EXPECT_EQ(tree.unwatched_count(), folders - watched);
  }
  ::close(inotify);
}

}  // namespace
}  // namespace tessary::monitor
