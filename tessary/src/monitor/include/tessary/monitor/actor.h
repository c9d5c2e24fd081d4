#pragma once

#include "actor/actor.h"

#include <asio/any_io_executor.hpp>

#include <expected>
#include <filesystem>
#include <functional>

#include "tessary/monitor/asset_changed.h"
#include "tessary/monitor/event.h"
#include "tessary/monitor/watcher.h"
#include "tessary/monitor/watcher_error.h"

namespace tessary::monitor {

// One result of the watcher, handed to the monitor. No reply.
struct WatchEvent {
  using Result = void;
  WatchResult result;
};

// Watches a workspace's assets folder and tells the workspace which paths
// changed. A main-thread actor with a mailbox of actor::DEFAULT_MAILBOX; the
// workspace holds the only strong address to it, and it holds the workspace
// only weakly, so it stops when the workspace goes and its watcher's thread
// ends with it.
class MonitorActor : public actor::Actor<MonitorActor> {
 public:
  MonitorActor(FileWatcher watcher, actor::WeakRecipient<AssetChanged> workspace)
      : watcher_(std::move(watcher)), workspace_(std::move(workspace)) {}

  // Passes on the paths of additions, modifications and renames (kinds any,
  // create, modify and other), each after path simplification, as one
  // AssetChanged per path; drops access and remove events and watcher errors.
  void handle(WatchEvent event, actor::Context<MonitorActor>& context);

 private:
  FileWatcher watcher_;
  actor::WeakRecipient<AssetChanged> workspace_;
};

// Starts the monitor of `folder` for `workspace` (which may not run yet).
// Main thread. The folder's own watch is in place when it returns; those of
// the folders below it are set up on the watcher's thread meanwhile, so that
// a large tree keeps nobody waiting. Once they are all in place the line
// "Watching N folders below …" is logged and `ready`, when given, called on
// the main thread; changes made after that are reported. When the user's
// inotify watches run out, it watches what they allow and logs one warning
// naming the limit, the folder and how many folders below it are not
// watched. Fails when the folder cannot be watched, e.g. when it is missing.
std::expected<actor::Address<MonitorActor>, WatcherError> start_monitor(actor::System& system,
                                                                        const std::filesystem::path& folder,
                                                                        actor::WeakRecipient<AssetChanged> workspace,
                                                                        std::function<void()> ready = {});

// A watcher on `folder` whose reports go to `monitor` through
// forward_watch_event. `main` is the main thread's executor; `ready` is
// posted there with the numbers of folders watched and left unwatched once
// all are set up.
std::expected<FileWatcher, WatchFailure> new_file_watcher(const std::filesystem::path& folder,
                                                          actor::WeakAddress<MonitorActor> monitor,
                                                          asio::any_io_executor main, FileWatcher::Ready ready = {});

// The watcher's callback, on the watcher's thread: hands `result` to the
// monitor as a WatchEvent, never refused for lack of room in its mailbox. When
// the monitor has gone, the result is dropped with an Error log line.
void forward_watch_event(const actor::WeakAddress<MonitorActor>& monitor, const asio::any_io_executor& main,
                         WatchResult result);

}  // namespace tessary::monitor
