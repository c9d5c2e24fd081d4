#pragma once
// A small file system for the full-disk tests: a tmpfs mounted in a mount
// namespace of the test process's own, on a folder made a private mount
// first, so nothing outside the process (and the children it starts, which
// inherit the namespace) ever sees it. Works wherever a mount namespace can
// be made, a chroot included.
//
// `enter_mount_namespace` must run before the process starts any thread
// (RocksDB's background threads included): a namespace is per thread, and
// only threads made after it share it. The test's main does so through a
// global test environment.

#include <filesystem>
#include <optional>
#include <string>

#include "testing/temp_folder.h"

namespace tessary::testing {

// Moves the process into a mount namespace of its own. Empty on success,
// else why it is not allowed.
std::optional<std::string> enter_mount_namespace();

// Why mounting is not possible in this process, or empty when it is.
const std::optional<std::string>& mount_refusal();

class SmallDisk {
 public:
  // Mounts a tmpfs of `bytes` on a new temporary folder. Check `failure()`.
  explicit SmallDisk(std::size_t bytes);
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;
  ~SmallDisk();  // unmounts and removes the folder

  // Empty when mounted, else the failure.
  const std::optional<std::string>& failure() const { return failure_; }
  const std::filesystem::path& root() const { return root_; }

  // Writes a filler file until the disk is full; the bytes written.
  std::size_t fill();
  // Removes the filler.
  void free();

 private:
  TempFolder folder_;
  std::filesystem::path root_;
  std::optional<std::string> failure_;
  bool bound_ = false;
  bool mounted_ = false;
};

}  // namespace tessary::testing
