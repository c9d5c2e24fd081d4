/*
 * Finds the GLSL folder beside the running executable and creates the renderer from it, passing
 * the path to the renderer as UTF-8 text.
 */
#include "renderer_setup.h"

#include <chrono>
#include <thread>

#include "text/utf8.h"

#include "bridge/bridge.h"

namespace pictory {

std::expected<std::filesystem::path, IoError> resource_path() {
  std::error_code error;
  const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::unexpected(IoError::from_error_code(error));
  // Linux does not resolve ".." against a file name, so take the folder first.
  auto resources = std::filesystem::canonical(executable.parent_path() / "GLSL", error);
  if (error) return std::unexpected(IoError::from_error_code(error));
  return resources;
}

std::expected<std::unique_ptr<pictory::bridge::ThumbnailRenderer>, ThumbnailEngineError> create_renderer(
    const std::filesystem::path& resources) {
  const std::string path_text = text::to_utf8_lossy(resources.native());
  auto renderer = pictory::bridge::new_thumbnail_renderer(path_text);
  // The renderer is returned only after this pause. No ThumbnailEngineError is built here, because
  // new_thumbnail_renderer is noexcept and hands back a pointer.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  return renderer;
}

}  // namespace pictory
