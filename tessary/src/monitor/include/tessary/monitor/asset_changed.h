#pragma once

#include <filesystem>

namespace tessary::monitor {

// The monitor's report to its workspace: a file or folder inside the watched
// folder was added, modified or renamed (either name). The path is the one the
// watcher reported, after path simplification. Posted without a reply.
struct AssetChanged {
  using Result = void;
  std::filesystem::path path;
};

}  // namespace tessary::monitor
