// What the backlog tests need beside the shared service client: a show
// directory, an image to render, and the service's descriptors and memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "proto/tessary.h"
#include "testing/media.h"
#include "testing/temp_folder.h"

namespace tessary::testing {

// A show directory with its assets folder under a fresh temporary folder,
// whose path is made about `path_length` characters long; removed at the end,
// also when the test is interrupted.
struct ShowDirectory {
  explicit ShowDirectory(std::size_t path_length = 0);
  TempFolder temporary{"tessary-backlog"};
  std::filesystem::path root;
  std::filesystem::path assets() const { return root / "Media" / "Assets"; }
};

// A small PNG made by ffmpeg at `path`, of any length.
Made make_image(const std::filesystem::path& path);

// Descriptors and resident memory of a running process.
std::size_t open_descriptors(int pid);
std::size_t resident_bytes(int pid);

}  // namespace tessary::testing
