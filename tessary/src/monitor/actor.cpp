#include "tessary/monitor/actor.h"

#include "actor/default_mailbox.h"

#include <asio/post.hpp>

#include <cstdint>
#include <string>

#include "diag/debug_text.h"
#include "tessary/log/log.h"
#include "tessary/paths/simplify.h"
#include "watch_limit.h"

namespace tessary::monitor {
namespace {

constexpr std::string_view ACTOR_LOG_TARGET = "tessary::monitor::actor";
constexpr std::string_view WATCHER_LOG_TARGET = "tessary::monitor::watcher";

// Kinds any (0), create (2), modify (3) and other (5), as bits over the kind numbers.
constexpr std::uint32_t PASSING_KINDS = 0x2D;

bool passes(EventKind kind) { return (PASSING_KINDS >> static_cast<std::uint32_t>(kind)) & 1U; }

// One line for the whole tree: the operator learns what to raise, and the
// changes that will go unseen.
void warn_of_unwatched_folders(const std::filesystem::path& folder, WatchCount count) {
  const auto limit = inotify_watch_limit();
  log::warn(ACTOR_LOG_TARGET,
            "{} of {} folders below {} are not watched: the user's inotify watches are used up (the limit is {}; "
            "raise {} to watch them all); changes in those folders go unnoticed",
            count.unwatched, count.watched + count.unwatched, diag::debug_path(folder),
            limit ? std::to_string(*limit) : std::string("unknown"), INOTIFY_WATCH_LIMIT_FILE);
}

}  // namespace

void MonitorActor::handle(WatchEvent event, actor::Context<MonitorActor>&) {
  const auto workspace = workspace_.upgrade();
  if (!workspace) {
    log::error(ACTOR_LOG_TARGET, "Recipient on monitor has been dropped");
    return;
  }
  // Watcher errors after the start have nobody to go to.
  if (!event.result || !passes(event.result->kind)) return;
  for (const auto& path : event.result->paths) {
    // A post never waits for room; one to a stopped workspace is dropped.
    workspace->post(AssetChanged{paths::simplify_path(path)});
  }
}

void forward_watch_event(const actor::WeakAddress<MonitorActor>& monitor, const asio::any_io_executor& main,
                         WatchResult result) {
  // Addresses of main-thread actors may only be used on the main thread, so
  // the report crosses over first; an io_context queue has no capacity limit.
  asio::post(main, [monitor, result = std::move(result)]() mutable {
    const auto address = monitor.upgrade();
    if (!address) {
      log::error(WATCHER_LOG_TARGET, "Recipient has been dropped");
      return;
    }
    address->post(WatchEvent{std::move(result)});
  });
}

std::expected<FileWatcher, WatchFailure> new_file_watcher(const std::filesystem::path& folder,
                                                          actor::WeakAddress<MonitorActor> monitor,
                                                          asio::any_io_executor main, FileWatcher::Ready ready) {
  auto on_ready = [main, ready = std::move(ready)](WatchCount folders) {
    if (ready) asio::post(main, [ready, folders] { ready(folders); });
  };
  return FileWatcher::watch(
      folder,
      [monitor = std::move(monitor), main = std::move(main)](WatchResult result) {
    forward_watch_event(monitor, main, std::move(result));
      },
      std::move(on_ready));
}

std::expected<actor::Address<MonitorActor>, WatcherError> start_monitor(actor::System& system,
                                                                        const std::filesystem::path& folder,
                                                                        actor::WeakRecipient<AssetChanged> workspace,
                                                                        std::function<void()> ready) {
  // Two phases: the watcher's callback needs the monitor's weak address
  // before the monitor, which owns the watcher, can exist.
  actor::Starter<MonitorActor> starter(system, actor::DEFAULT_MAILBOX);
  log::debug(ACTOR_LOG_TARGET, "Starting monitor actor for FileWatcher at: {}", folder.string());
  auto set_up = [folder, ready = std::move(ready)](WatchCount count) {
    const std::size_t folders = count.watched;
    log::info(ACTOR_LOG_TARGET, "Watching {} {} below {}", folders, folders == 1 ? "folder" : "folders",
              diag::debug_path(folder));
    if (count.unwatched > 0) warn_of_unwatched_folders(folder, count);
    if (ready) ready();
  };
  auto watcher =
      new_file_watcher(folder, starter.context().weak_address(), system.io_context().get_executor(), std::move(set_up));
  // Dropping the starter releases the unstarted monitor; reports already on
  // their way then find it gone.
  if (!watcher) return std::unexpected(WatcherError{std::move(watcher.error())});
  return starter.start(MonitorActor(std::move(*watcher), std::move(workspace)));
}

}  // namespace tessary::monitor
