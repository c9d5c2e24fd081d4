#pragma once
// A temporary folder that lives as long as the test that made it.

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

namespace tessary::testing {

class TempFolder {
 public:
  // A new empty folder in the system's temporary folder, named `prefix` and
  // six random characters. Its path is canonical: the temporary folder may be
  // a link, and what the service reports is the canonical path.
  explicit TempFolder(std::string_view prefix = "tessary-test") {
    std::string pattern = (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed for " + pattern);
    path_ = std::filesystem::canonical(pattern);
  }
  // Removes the folder and everything in it; what cannot be removed stays.
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view relative) const { return path_ / relative; }

 private:
  std::filesystem::path path_;
};

}  // namespace tessary::testing
