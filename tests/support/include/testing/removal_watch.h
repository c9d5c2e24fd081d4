#pragma once
// Removes a path when the test process ends, however it ends: normally, by
// Ctrl-C or SIGTERM, or killed outright. A shell in a session of its own
// (so a terminal's Ctrl-C does not reach it, and it ignores SIGINT, SIGTERM
// and SIGHUP besides) reads a pipe whose writing end only this process
// holds; when the process is gone the pipe ends and the shell removes the
// path. Made by the test's main thread, with the folder it guards.

#include <sys/types.h>

#include <filesystem>

namespace tessary::testing {

class RemovalWatch {
 public:
  // With Mounts::Unmount the watcher first detaches what the process may
  // have mounted on the path (the watcher shares its mount namespace, in
  // which a mount point cannot be removed).
  enum class Mounts { Keep, Unmount };
  explicit RemovalWatch(const std::filesystem::path& path, Mounts mounts = Mounts::Keep);
  // Ends the watcher, which removes the path if it is still there.
  ~RemovalWatch();
  RemovalWatch(const RemovalWatch&) = delete;
  RemovalWatch& operator=(const RemovalWatch&) = delete;

 private:
  int pipe_end_ = -1;
  pid_t watcher_ = -1;
};

}  // namespace tessary::testing
