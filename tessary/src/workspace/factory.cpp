#include "tessary/workspace/factory.h"

#include "actor/default_mailbox.h"

#include <system_error>

#include "tessary/paths/nul_byte.h"

namespace tessary::workspace {
actor::Address<WorkspaceFactory> WorkspaceFactory::create_service(actor::System& system) {
  return actor::start(system, WorkspaceFactory(make_blocking_pool()), actor::DEFAULT_MAILBOX);
}

OpenWorkspace::Result WorkspaceFactory::handle(OpenWorkspace message, actor::Context<WorkspaceFactory>& context) {
  std::error_code error;
  if (paths::holds_nul_byte(message.path)) {
    auto refused = WorkspaceError::PathAccess{std::move(message.path), paths::nul_byte_error()};
    return std::unexpected(WorkspaceError{std::move(refused)});
  }
  auto root = std::filesystem::canonical(message.path, error);
  if (error) return std::unexpected(WorkspaceError{WorkspaceError::PathAccess{std::move(message.path), error}});

  if (message.keep_alive) {
    if (auto found = kept_.find(root); found != kept_.end()) return found->second;
    auto started = start_workspace(context.system(), blocking_, root);
    if (!started) return started;
    kept_.emplace(std::move(root), *started);
    return started;
  }

  auto found = shared_.find(root);
  if (found != shared_.end()) {
    if (auto running = found->second.upgrade()) return std::move(*running);
  }
  auto started = start_workspace(context.system(), blocking_, root);
  if (!started) return started;
  // A dead entry keeps its key; only its weak address is replaced.
  if (found != shared_.end()) {
    found->second = started->downgrade();
  } else {
    shared_.emplace(std::move(root), started->downgrade());
  }
  return started;
}

}  // namespace tessary::workspace
