/*
 * Serves OpenWorkspace requests. A path holding a NUL byte is refused, otherwise it is
 * canonicalized and looked up in kept_ (strong addresses) or shared_ (weak ones) by canonical
 * root. A new workspace is started only through start, which first checks databases_, keyed by the
 * device and inode of the root's database folder. A folder already held under the same root
 * returns that workspace; held under another root, the open fails with database_in_use. After a
 * successful start, remember_database records the folder.
 */
#include "tessary/workspace/factory.h"

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <system_error>
#include <utility>

#include "actor/default_mailbox.h"
#include "tessary/db/gateway.h"

#include "tessary/paths/nul_byte.h"

namespace tessary::workspace {
// Combines device and inode by multiplying the device by a constant and XORing in the inode before
// hashing, so equal inodes on different devices rarely collide.
std::size_t WorkspaceFactory::FolderIdHash::operator()(const FolderId& id) const noexcept {
  return std::hash<std::uint64_t>()(static_cast<std::uint64_t>(id.device) * 0x9E3779B97F4A7C15ULL ^
                                    static_cast<std::uint64_t>(id.inode));
}

namespace {

// stat follows symbolic links, so a link to another show's folder yields that folder's device and
// inode.
std::optional<std::pair<dev_t, ino_t>> folder_identity(const std::filesystem::path& folder) {
  struct stat status {};
  if (::stat(folder.c_str(), &status) != 0) return std::nullopt;
  return std::pair{status.st_dev, status.st_ino};
}

}  // namespace

std::optional<actor::Address<Workspace>> WorkspaceFactory::database_holder(const std::filesystem::path& root,
                                                                           std::filesystem::path& holder_root) const {
  // A folder that does not exist yet is held by nobody; the open creates it.
  const auto identity = folder_identity(database_folder(root));
  if (!identity) return std::nullopt;
  const auto found = databases_.find(FolderId{identity->first, identity->second});
  if (found == databases_.end()) return std::nullopt;
  // holder_root is set even when the holder has stopped; start uses it only when upgrade succeeds.
  holder_root = found->second.root;
  // upgrade is empty once the workspace has stopped, so a stale entry never blocks a new open.
  return found->second.workspace.upgrade();
}

void WorkspaceFactory::remember_database(const std::filesystem::path& root,
                                         const actor::Address<Workspace>& workspace) {
  // Remembered only if the folder exists after the start; insert_or_assign replaces the entry of a
  // stopped workspace.
  if (const auto identity = folder_identity(database_folder(root))) {
    databases_.insert_or_assign(FolderId{identity->first, identity->second}, Holder{root, workspace.downgrade()});
  }
}

std::expected<actor::Address<Workspace>, WorkspaceError> WorkspaceFactory::start(
    const std::filesystem::path& root, actor::Context<WorkspaceFactory>& context) {
  std::filesystem::path holder_root;
  if (auto holder = database_holder(root, holder_root)) {
    // Same canonical root reached the other way, for example a keep_alive open of a shared
    // workspace: the running one is returned instead of starting a second.
    if (paths::PathEqual()(holder_root, root)) return std::move(*holder);
    return std::unexpected(WorkspaceError{WorkspaceError::Database{db::database_in_use(database_folder(root))}});
  }
  auto started = start_workspace(context.system(), blocking_, root);
  if (started) remember_database(root, *started);
  return started;
}

actor::Address<WorkspaceFactory> WorkspaceFactory::create_service(actor::System& system) {
  return actor::start(system, WorkspaceFactory(make_blocking_pool()), actor::DEFAULT_MAILBOX);
}

OpenWorkspace::Result WorkspaceFactory::handle(OpenWorkspace message, actor::Context<WorkspaceFactory>& context) {
  std::error_code error;
  // Checked before canonicalizing, because the path's C string would end at the NUL and name a
  // different directory.
  if (paths::holds_nul_byte(message.path)) {
    auto refused = WorkspaceError::PathAccess{std::move(message.path), paths::nul_byte_error()};
    return std::unexpected(WorkspaceError{std::move(refused)});
  }
  // canonical resolves links, "." and repeated slashes, so every spelling of one directory maps to
  // one key; it fails when the directory is missing.
  auto root = std::filesystem::canonical(message.path, error);
  if (error) return std::unexpected(WorkspaceError{WorkspaceError::PathAccess{std::move(message.path), error}});

  if (message.keep_alive) {
    if (auto found = kept_.find(root); found != kept_.end()) return found->second;
    auto started = start(root, context);
    if (!started) return started;
    // Only successful starts are stored, so a failed open is retried in full next time.
    kept_.emplace(std::move(root), *started);
    return started;
  }

  auto found = shared_.find(root);
  if (found != shared_.end()) {
    // An upgrade fails once no one holds the workspace; it is then started again under the same
    // key.
    if (auto running = found->second.upgrade()) return std::move(*running);
  }
  auto started = start(root, context);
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
