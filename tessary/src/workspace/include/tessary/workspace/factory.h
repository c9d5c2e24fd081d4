#pragma once
// The system-wide service that hands out workspaces, so that every connection
// on one show directory shares one Workspace, identified by the directory's
// canonical path. Found with `system.service<WorkspaceFactory>()`; runs on
// the main thread with a mailbox of 16.

#include "actor/actor.h"

#include <expected>
#include <filesystem>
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

  BlockingPool blocking_;
  PathMap<actor::Address<Workspace>> kept_;        // opens with keep_alive; never stop
  PathMap<actor::WeakAddress<Workspace>> shared_;  // opens without; live while held elsewhere
};

}  // namespace tessary::workspace
