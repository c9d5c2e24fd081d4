#pragma once
// The error of every workspace operation. A client reads its text after
// "Workspace error: ".

#include "actor/actor.h"

#include <filesystem>
#include <string>
#include <system_error>
#include <variant>

#include "tessary/db/error.h"
#include "tessary/monitor/watcher_error.h"

namespace tessary::workspace {

struct WorkspaceError {
  // A message to an actor was not delivered or its reply was lost.
  struct ActorCommunication {
    actor::MailboxError error;
  };
  // The show directory could not be canonicalized, or a path the client sent
  // holds a NUL byte; `path` as the client sent it.
  struct PathAccess {
    std::filesystem::path path;
    std::error_code error;
  };
  struct Database {
    db::DatabaseError error;
  };
  // "Media" could not be created.
  struct MediaFolder {
    std::error_code error;
  };
  struct Watcher {
    monitor::WatcherError error;
  };
  // "Thumbnails" could not be created, so a reference could not be added.
  struct ThumbnailsFolder {
    std::error_code error;
  };

  std::variant<ActorCommunication, PathAccess, Database, MediaFolder, Watcher, ThumbnailsFolder> value;
};

// "Actor communication error: {}", "Path ({}) error: {}", "Database error: {}",
// "Media folder does not exist and can't be created: {}",
// "File System Watcher error: {}", "Thumbnails folder can't be created: {}".
std::string to_string(const WorkspaceError& error);

}  // namespace tessary::workspace
