#pragma once
// A temporary folder that lives as long as the test that made it, and no
// longer than the test process, even one interrupted or killed.

#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

#include "testing/removal_watch.h"

namespace tessary::testing {

class TempFolder {
 public:
  // A new empty folder in the system's temporary folder, named `prefix` and
  // six random characters, open to its owner only. Its path is canonical:
  // the temporary folder may be a link, and what the service reports is the
  // canonical path. With Mounts::Unmount a test that mounts on the folder
  // leaves nothing mounted when it is killed (see RemovalWatch); the owner
  // of the mount unmounts it before the folder goes.
  explicit TempFolder(std::string_view prefix = "tessary-test",
                      RemovalWatch::Mounts mounts = RemovalWatch::Mounts::Keep) {
    std::string pattern = (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed for " + pattern);
    path_ = std::filesystem::canonical(pattern);
    watch_.emplace(path_, mounts);
  }
  // Removes the folder and everything in it; what cannot be removed stays.
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
    watch_.reset();
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view relative) const { return path_ / relative; }

 private:
  std::filesystem::path path_;
  std::optional<RemovalWatch> watch_;
};

}  // namespace tessary::testing
