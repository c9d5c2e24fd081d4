#pragma once
// The system-wide service that hands out workspaces, so that every connection
// on one show directory shares one Workspace, identified by the directory's
// canonical path. Found with `system.service<WorkspaceFactory>()`; runs on
// the main thread with a mailbox of actor::DEFAULT_MAILBOX.
//
// One database folder is one library whatever path reaches it: a show whose
// "Media" is a link to (or a bind mount of) another running show's "Media"
// would open a second RocksDB instance on the same files, and RocksDB's lock
// does not refuse its own process. Such an open is refused with the Storage
// error the lock gives another process, so each running library has one
// workspace, whose show directory is the one its snapshot files are in.

#include "actor/actor.h"

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <unordered_map>

#include "tessary/paths/compare.h"
#include "tessary/workspace/error.h"
#include "tessary/workspace/workspace.h"

namespace tessary::workspace {

// The workspace of the show directory `path` (as the client sent it). With
// `keep_alive` the factory keeps the workspace running for good; without it,
// the workspace lives only while others hold its address.
struct OpenWorkspace {
  std::filesystem::path path;
  bool keep_alive = false;
  using Result = std::expected<actor::Address<Workspace>, WorkspaceError>;
};

class WorkspaceFactory : public actor::Actor<WorkspaceFactory> {
 public:
  explicit WorkspaceFactory(BlockingPool blocking) : blocking_(std::move(blocking)) {}

  // The registry's first lookup: an empty factory, started on the main thread.
  static actor::Address<WorkspaceFactory> create_service(actor::System& system);

  // Synchronous: canonicalizes the path, and creates "Media", opens the
  // database and starts the watcher of a new workspace in one go, so two
  // opens of one directory never race.
  OpenWorkspace::Result handle(OpenWorkspace message, actor::Context<WorkspaceFactory>& context);

 private:
  template <class Handle>
  using PathMap = std::unordered_map<std::filesystem::path, Handle, paths::PathHash, paths::PathEqual>;

  // A database folder as the file system knows it (device and inode).
  struct FolderId {
    dev_t device = 0;
    ino_t inode = 0;
    friend bool operator==(const FolderId&, const FolderId&) = default;
  };
  struct FolderIdHash {
    std::size_t operator()(const FolderId& id) const noexcept;
  };
  // The running workspace on the database folder of `root`, if any.
  struct Holder {
    std::filesystem::path root;
    actor::WeakAddress<Workspace> workspace;
  };
  std::optional<actor::Address<Workspace>> database_holder(const std::filesystem::path& root,
                                                           std::filesystem::path& holder_root) const;
  void remember_database(const std::filesystem::path& root, const actor::Address<Workspace>& workspace);
  // Starts the workspace of `root` unless its database is held: by a
  // workspace of the same root (opened the other way, kept or shared), which
  // is returned, or of another, which refuses the open.
  std::expected<actor::Address<Workspace>, WorkspaceError> start(const std::filesystem::path& root,
                                                                 actor::Context<WorkspaceFactory>& context);

  BlockingPool blocking_;
  PathMap<actor::Address<Workspace>> kept_;        // opens with keep_alive; never stop
  PathMap<actor::WeakAddress<Workspace>> shared_;  // opens without; live while held elsewhere
  // Each started workspace by its database folder.
  std::unordered_map<FolderId, Holder, FolderIdHash> databases_;
};

}  // namespace tessary::workspace
