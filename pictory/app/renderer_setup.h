#pragma once
// Start-up steps of pictory: finding the resource folder and creating the
// renderer. Called once by the request loop on its thread.

#include <expected>
#include <filesystem>
#include <memory>

#include "bridge/thumbnail_renderer.h"
#include "error.h"

namespace pictory {

// The canonical path of the folder "GLSL" beside the running executable;
// IO when the executable cannot be found or the folder does not exist.
std::expected<std::filesystem::path, IoError> resource_path();

// Creates the renderer on the resource path, then blocks the calling thread
// for one second before handing it over (the library settles meanwhile).
std::expected<std::unique_ptr<pictory::bridge::ThumbnailRenderer>, ThumbnailEngineError> create_renderer(
    const std::filesystem::path& resources);

}  // namespace pictory
