/*
 * Helpers for the backlog tests: a show directory whose path is padded to a wanted length, a PNG
 * copied into it, and readings of a process's open descriptors and resident memory from /proc.
 */
#include "backlog_support.h"

#include <unistd.h>

#include <fstream>

namespace tessary::testing {

namespace fs = std::filesystem;

ShowDirectory::ShowDirectory(std::size_t path_length) {
  root = temporary.path();
  // Each pass appends one separator and up to 200 'd's, so a 20-character root padded to 300 gains
  // 200 (221 in all), then 78 (300); a length of 0 adds nothing.
  while (root.string().size() + 1 < path_length) {
    const std::size_t left = path_length - root.string().size() - 1;
    root /= std::string(std::min<std::size_t>(left, 200), 'd');
  }
  fs::create_directories(assets());
}

Made make_image(const fs::path& path) {
  // Made in a short temporary folder and copied in: ffmpeg refuses long paths.
  TempFolder folder("tessary-backlog-image");
  const auto made = make_png(folder / "image.png");
  if (!made) return made;
  std::error_code error;
  fs::copy_file(*made, path, fs::copy_options::overwrite_existing, error);
  // A failed copy becomes the error, naming both paths.
  if (error) return std::unexpected("copying " + made->string() + " to " + path.string() + ": " + error.message());
  return path;
}

std::size_t open_descriptors(int pid) {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) ++count;
  return count;
}

std::size_t resident_bytes(int pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    // VmRSS is given in kB; a process without that line reads as 0.
    if (line.rfind("VmRSS:", 0) == 0) return std::stoul(line.substr(6)) * 1024;
  }
  return 0;
}

}  // namespace tessary::testing
