#include "testing/removal_watch.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

extern char** environ;

namespace tessary::testing {

RemovalWatch::RemovalWatch(const std::filesystem::path& path, Mounts mounts) {
  int ends[2];
  // The writing end is closed on exec, so the services a test starts do not
  // keep the folder alive after the test itself is gone.
  if (::pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, ends[0], STDIN_FILENO);
  // Not the test's output: whoever reads that (CTest) would wait for the
  // watcher too.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  const std::string target = path.string();
  // A child the test started may still write into the folder for a moment
  // after the test is gone, so the removal is tried again for 10 s.
  const std::string remove =
      "tries=0; while [ -e \"$1\" ] && [ $tries -lt 50 ]; do rm -rf -- \"$1\" || sleep 0.2; tries=$((tries + 1)); done";
  const std::string unmount = mounts == Mounts::Unmount ? "while umount -l \"$1\" 2>/dev/null; do :; done; " : "";
  const std::string script = "trap '' INT TERM HUP; cat >/dev/null; " + unmount + remove;
  const char* argv[] = {"sh", "-c", script.c_str(), "sh", target.c_str(), nullptr};
  const int spawned =
      ::posix_spawn(&watcher_, "/bin/sh", &actions, &attributes, const_cast<char* const*>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(ends[0]);
  if (spawned != 0) {
    ::close(ends[1]);
    throw std::runtime_error("cannot start the watcher of " + target);
  }
  pipe_end_ = ends[1];
}

RemovalWatch::~RemovalWatch() {
  ::close(pipe_end_);
  int status = 0;
  ::waitpid(watcher_, &status, 0);
}

}  // namespace tessary::testing
