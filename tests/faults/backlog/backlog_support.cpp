#include "backlog_support.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>

namespace tessary::testing {

namespace fs = std::filesystem;

ShowDirectory::ShowDirectory(std::size_t path_length) {
  char pattern[] = "/tmp/tessary-backlog-XXXXXX";
  temporary = ::mkdtemp(pattern);
  root = temporary;
  while (root.string().size() + 1 < path_length) {
    const std::size_t left = path_length - root.string().size() - 1;
    root /= std::string(std::min<std::size_t>(left, 200), 'd');
  }
  fs::create_directories(assets());
}

ShowDirectory::~ShowDirectory() {
  std::error_code ignored;
  fs::remove_all(temporary, ignored);
}

bool make_image(const fs::path& path) {
  // Made beside the temporary folder and copied in: ffmpeg refuses long paths.
  const fs::path made = fs::temp_directory_path() / ("tessary-backlog-" + std::to_string(::getpid()) + ".png");
  const std::string command =
      "ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=64x64 -frames:v 1 '" + made.string() + "'";
  if (std::system(command.c_str()) != 0) return false;
  std::error_code error;
  fs::copy_file(made, path, fs::copy_options::overwrite_existing, error);
  fs::remove(made);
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
