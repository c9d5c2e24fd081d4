#include "backlog_support.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>

namespace tessary::testing {

namespace fs = std::filesystem;

ShowDirectory::ShowDirectory(std::size_t path_length) {
  root = temporary.path();
  while (root.string().size() + 1 < path_length) {
    const std::size_t left = path_length - root.string().size() - 1;
    root /= std::string(std::min<std::size_t>(left, 200), 'd');
  }
  fs::create_directories(assets());
}

bool make_image(const fs::path& path) {
  // Made in a short temporary folder and copied in: ffmpeg refuses long paths.
  TempFolder folder("tessary-backlog-image");
  const fs::path made = folder / "image.png";
  const std::string command =
      "ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=64x64 -frames:v 1 '" + made.string() + "'";
  if (std::system(command.c_str()) != 0) return false;
  std::error_code error;
  fs::copy_file(made, path, fs::copy_options::overwrite_existing, error);
  return !error;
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
    if (line.rfind("VmRSS:", 0) == 0) return std::stoul(line.substr(6)) * 1024;
  }
  return 0;
}

}  // namespace tessary::testing
