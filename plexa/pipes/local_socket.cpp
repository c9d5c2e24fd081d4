#include "plexa/pipes/local_socket.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <asio/error.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/use_awaitable.hpp>

namespace plexa {
namespace {

using asio::experimental::as_tuple;

// The service starts a child process; none of its sockets may leak into it.
std::error_code set_close_on_exec(int fd) {
  const int flags = ::fcntl(fd, F_GETFD);
  if (flags < 0 || ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC) < 0) {
    return {errno, std::system_category()};
  }
  return {};
}

std::error_code last_error() { return {errno, std::system_category()}; }

bool same_file(int fd, const std::string& path) {
  struct stat opened {};
  struct stat named {};
  return ::fstat(fd, &opened) == 0 && ::lstat(path.c_str(), &named) == 0 && opened.st_dev == named.st_dev &&
         opened.st_ino == named.st_ino;
}

// Only one listener at a time holds the lock beside the socket file; whoever
// holds it may replace whatever socket file it finds. A listener that stops
// removes the lock file while it still holds the lock, so one that opened the
// file just before may lock a file that is no longer at the path: it then
// tries again with the file there now.
std::expected<std::shared_ptr<SocketFile>, std::error_code> lock_socket_file(std::string path) {
  const std::string lock_path = path + ".lock";
  constexpr int ATTEMPTS = 8;
  for (int attempt = 0; attempt < ATTEMPTS; ++attempt) {
    const int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return std::unexpected(last_error());
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int error = errno;
      ::close(fd);
      if (error == EWOULDBLOCK) return std::unexpected(asio::error::address_in_use);
      return std::unexpected(std::error_code(error, std::system_category()));
    }
    if (same_file(fd, lock_path)) return std::make_shared<SocketFile>(std::move(path), fd);
    ::close(fd);
  }
  // Listeners come and go faster than this one can lock: one of them holds it.
  return std::unexpected(asio::error::address_in_use);
}

// True when a listener answers on the socket file: a live one that does not
// take the lock (another build, another program) is never replaced.
bool someone_answers(const asio::local::stream_protocol::endpoint& endpoint) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const bool answered = ::connect(fd, endpoint.data(), static_cast<socklen_t>(endpoint.size())) == 0;
  ::close(fd);
  return answered;
}

// Not followed: a link at the path is not a socket, whatever it points to.
bool is_socket_file(std::string_view path) {
  struct stat status {};
  return ::lstat(std::string(path).c_str(), &status) == 0 && S_ISSOCK(status.st_mode);
}

}  // namespace

std::expected<asio::local::stream_protocol::endpoint, std::error_code> socket_endpoint(std::string_view path) {
  if (path.size() >= sizeof(sockaddr_un::sun_path)) {
    return std::unexpected(std::make_error_code(std::errc::filename_too_long));
  }
  return asio::local::stream_protocol::endpoint(path);
}

SocketFile::~SocketFile() {
  remove();
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

std::string SocketFile::lock_path() const { return path_ + ".lock"; }

void SocketFile::bound() {
  struct stat status {};
  if (::lstat(path_.c_str(), &status) != 0) return;
  bound_ = true;
  device_ = status.st_dev;
  inode_ = status.st_ino;
}

void SocketFile::remove() {
  if (bound_) {
    bound_ = false;
    struct stat status {};
    if (::lstat(path_.c_str(), &status) == 0 && status.st_dev == device_ && status.st_ino == inode_) {
      ::unlink(path_.c_str());
    }
  }
  // Still locked while it goes, so no other listener holds this file.
  if (lock_fd_ >= 0 && !lock_removed_) {
    lock_removed_ = true;
    if (same_file(lock_fd_, lock_path())) ::unlink(lock_path().c_str());
  }
}

std::expected<LocalListener, std::error_code> LocalListener::bind(const asio::any_io_executor& executor,
                                                                  std::string_view path) {
  auto endpoint = socket_endpoint(path);
  if (!endpoint) return std::unexpected(endpoint.error());
  auto file = lock_socket_file(std::string(path));
  if (!file) return std::unexpected(file.error());

  std::error_code error;
  asio::local::stream_protocol::acceptor acceptor(executor);
  acceptor.open(endpoint->protocol(), error);
  if (error) return std::unexpected(error);
  if (auto cloexec = set_close_on_exec(acceptor.native_handle())) return std::unexpected(cloexec);
  acceptor.bind(*endpoint, error);
  if (error == asio::error::address_in_use) {
    // Only a socket left by a listener that died (nothing answers on it) is
    // ours to replace; any other file there belongs to someone.
    if (!is_socket_file(path)) return std::unexpected(std::make_error_code(std::errc::file_exists));
    if (someone_answers(*endpoint)) return std::unexpected(error);
    if (::unlink(std::string(path).c_str()) != 0 && errno != ENOENT) return std::unexpected(last_error());
    error.clear();
    acceptor.bind(*endpoint, error);
  }
  if (error) return std::unexpected(error);
  (*file)->bound();
  acceptor.listen(asio::socket_base::max_listen_connections, error);
  if (error) return std::unexpected(error);
  return LocalListener(std::move(acceptor), std::move(*file));
}

asio::awaitable<std::expected<LocalSocket, std::error_code>> LocalListener::accept() {
  auto [error, socket] = co_await acceptor_.async_accept(as_tuple(asio::use_awaitable));
  if (error) co_return std::unexpected(error);
  if (auto cloexec = set_close_on_exec(socket.native_handle())) co_return std::unexpected(cloexec);
  co_return std::move(socket);
}

bool is_transient_accept_error(std::error_code error) {
  if (error.category() != std::system_category() && error.category() != asio::error::get_system_category()) {
    return false;
  }
  switch (error.value()) {
    case ECONNABORTED:
    case EINTR:
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
    case EPROTO:
    case ECONNRESET: return true;
    default: return false;
  }
}

bool is_exhaustion_accept_error(std::error_code error) {
  if (error.category() != std::system_category() && error.category() != asio::error::get_system_category()) {
    return false;
  }
  switch (error.value()) {
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM: return true;
    default: return false;
  }
}

std::expected<PeerCredentials, std::error_code> peer_credentials(LocalSocket& socket) {
  ucred credentials{};
  socklen_t size = sizeof(credentials);
  if (::getsockopt(socket.native_handle(), SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) {
    return std::unexpected(std::error_code(errno, std::system_category()));
  }
  return PeerCredentials{credentials.pid, credentials.uid, credentials.gid};
}

bool is_same_user(const PeerCredentials& peer) { return peer.uid == ::geteuid(); }

asio::awaitable<std::expected<LocalSocket, std::error_code>> connect_local(asio::any_io_executor executor,
                                                                           std::string_view path) {
  LocalSocket socket(executor);
  auto endpoint = socket_endpoint(path);
  if (!endpoint) co_return std::unexpected(endpoint.error());
  auto [error] = co_await socket.async_connect(*endpoint, as_tuple(asio::use_awaitable));
  if (error) co_return std::unexpected(error);
  co_return std::move(socket);
}

}  // namespace plexa
