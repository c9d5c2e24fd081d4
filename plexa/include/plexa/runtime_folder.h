// Where the service's socket lives: the user's private runtime folder,
// $XDG_RUNTIME_DIR when it is set, else /tmp/qk_tq-<uid>. Only the user may
// enter that folder, which is what keeps other users away from the socket; the
// service checks the folder before it binds there. Clients find the socket by
// the same rule without touching the folder.
//
// Any thread may call these; they read the environment and the file system
// and keep nothing.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <system_error>

namespace plexa {

// A failure to find or prepare the socket's place. `detail`, when not empty,
// names the folder or path and the reason; the code gives the error's kind.
struct SocketPathError {
  std::error_code code;
  std::string detail;
};

// The folder the rule chooses, from `xdg_runtime_dir` (the variable's value,
// or null when it is unset or empty) and the effective uid. Fails when the
// variable holds a relative path.
std::expected<std::string, SocketPathError> runtime_folder_for(const char* xdg_runtime_dir, unsigned uid);

// runtime_folder_for($XDG_RUNTIME_DIR, geteuid()).
std::expected<std::string, SocketPathError> runtime_folder();

// Creates the folder with mode 0700 when it is missing (its parent must
// exist), then requires it to be a real folder, owned by the effective uid and
// closed to group and others. For the service, before it binds.
std::expected<void, SocketPathError> prepare_runtime_folder(const std::string& folder);

// folder + "/" + pipe_name(base); fails when the name cannot be formed or the
// path does not fit a Unix socket address.
std::expected<std::string, SocketPathError> socket_path_in(const std::string& folder, std::string_view base);

// The socket path of the service of `base` for this user, by the rule above.
std::expected<std::string, SocketPathError> service_socket_path(std::string_view base);

}  // namespace plexa
