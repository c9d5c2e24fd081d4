/*
 * Chooses the folder for this process's Unix socket, makes sure that folder is private, and builds
 * the socket path in it. runtime_folder_for takes XDG_RUNTIME_DIR without trailing slashes, or a
 * folder in /tmp named with the uid when the variable is unset or empty. prepare_runtime_folder
 * creates the folder with mode 0700, or accepts an existing entry only if it is a real folder
 * owned by the effective uid and closed to group and others. socket_path_in joins the folder with
 * the name pipe_name gives and checks that it fits a sockaddr_un. Each failure comes back as a
 * SocketPathError with an errno code and a detail.
 */
#include "plexa/runtime_folder.h"

#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include <fmt/format.h>

#include "plexa/pipe_name.h"

namespace plexa {
namespace {

std::error_code errno_code(int value) { return {value, std::system_category()}; }

SocketPathError failure(int value, std::string detail) { return {errno_code(value), std::move(detail)}; }

}  // namespace

std::expected<std::string, SocketPathError> runtime_folder_for(const char* xdg_runtime_dir, unsigned uid) {
  // The uid in the name keeps users' folders apart inside the shared /tmp.
  if (xdg_runtime_dir == nullptr || *xdg_runtime_dir == '\0') return fmt::format("/tmp/qk_tq-{}", uid);
  std::string folder = xdg_runtime_dir;
  if (folder.front() != '/') {
    return std::unexpected(failure(EINVAL, fmt::format("XDG_RUNTIME_DIR is not an absolute path: {}", folder)));
  }
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

std::expected<std::string, SocketPathError> runtime_folder() {
  return runtime_folder_for(std::getenv("XDG_RUNTIME_DIR"), ::geteuid());
}

std::expected<void, SocketPathError> prepare_runtime_folder(const std::string& folder) {
  // Created closed from the start, so there is no moment at which another
  // user could enter it.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    // errno is saved at once, before message() or formatting can call something that sets it
    // again.
    const int error = errno;
    return std::unexpected(
        failure(error, fmt::format("cannot create the runtime folder {}: {}", folder, errno_code(error).message())));
  }
  struct stat status {};
  // lstat rather than stat, so a symbolic link is seen as itself and never followed.
  if (::lstat(folder.c_str(), &status) != 0) {
    const int error = errno;
    return std::unexpected(
        failure(error, fmt::format("cannot inspect the runtime folder {}: {}", folder, errno_code(error).message())));
  }
  // A link could lead anywhere, into a folder someone else prepared.
  if (S_ISLNK(status.st_mode)) {
    return std::unexpected(failure(EPERM, fmt::format("the runtime folder {} is a symbolic link", folder)));
  }
  if (!S_ISDIR(status.st_mode)) {
    return std::unexpected(failure(ENOTDIR, fmt::format("the runtime folder {} is not a folder", folder)));
  }
  if (status.st_uid != ::geteuid()) {
    return std::unexpected(failure(EPERM, fmt::format("the runtime folder {} belongs to uid {}, not to uid {}", folder,
                                                      status.st_uid, ::geteuid())));
  }
  // 077 picks out the group and other bits; any of them set, even search alone as in 0710, refuses
  // the folder.
  if ((status.st_mode & 077) != 0) {
    return std::unexpected(
        failure(EPERM, fmt::format("the runtime folder {} is open to group or others (mode {:04o}); it must be 0700",
                                   folder, status.st_mode & 07777)));
  }
  return {};
}

std::expected<std::string, SocketPathError> socket_path_in(const std::string& folder, std::string_view base) {
  auto name = pipe_name(base);
  if (!name) return std::unexpected(SocketPathError{name.error(), {}});
  // For a root folder the name follows the single slash, "/name" rather than "//name".
  std::string path = folder == "/" ? "/" + *name : folder + "/" + *name;
  // The address holds the path and its terminating NUL.
  if (path.size() >= sizeof(sockaddr_un::sun_path)) {
    return std::unexpected(
        failure(ENAMETOOLONG, fmt::format("the socket path {} is longer than the {} bytes a Unix socket address holds",
                                          path, sizeof(sockaddr_un::sun_path) - 1)));
  }
  return path;
}

std::expected<std::string, SocketPathError> service_socket_path(std::string_view base) {
  auto folder = runtime_folder();
  if (!folder) return std::unexpected(folder.error());
  return socket_path_in(*folder, base);
}

}  // namespace plexa
