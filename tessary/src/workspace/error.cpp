/*
 * Turns a WorkspaceError into text by visiting its variant with Display, which has one overload
 * per alternative. Each overload puts a fixed prefix before the inner error's own text.
 */
#include "tessary/workspace/error.h"

#include <fmt/format.h>

namespace tessary::workspace {
namespace {

// std::visit needs an overload for every alternative of WorkspaceError::value, so adding an
// alternative without one here fails to compile.
struct Display {
  std::string operator()(const WorkspaceError::ActorCommunication& e) const {
    return fmt::format("Actor communication error: {}", actor::to_string(e.error));
  }
  std::string operator()(const WorkspaceError::PathAccess& e) const {
    // The path is printed as the client sent it, not canonicalized, so the text shows exactly what
    // was asked for.
    return fmt::format("Path ({}) error: {}", e.path.string(), e.error.message());
  }
  std::string operator()(const WorkspaceError::Database& e) const {
    return fmt::format("Database error: {}", db::to_string(e.error));
  }
  std::string operator()(const WorkspaceError::MediaFolder& e) const {
    return fmt::format("Media folder does not exist and can't be created: {}", e.error.message());
  }
  std::string operator()(const WorkspaceError::Watcher& e) const {
    return fmt::format("File System Watcher error: {}", monitor::to_string(e.error));
  }
  std::string operator()(const WorkspaceError::ThumbnailsFolder& e) const {
    return fmt::format("Thumbnails folder can't be created: {}", e.error.message());
  }
};

}  // namespace

std::string to_string(const WorkspaceError& error) { return std::visit(Display{}, error.value); }

}  // namespace tessary::workspace
