/*
 * Wraps asio Unix stream sockets for the service's abstract-namespace socket. A name becomes an
 * endpoint by prefixing a NUL byte; LocalListener opens, marks close-on-exec, binds and listens,
 * and accept marks each new socket close-on-exec as well. Peers are identified through the
 * SO_PEERCRED credentials and compared with the effective uid. Failures come back as
 * std::error_code inside std::expected rather than as exceptions, including the exception the
 * endpoint constructor throws for an over-long name.
 */
#include "plexa/src/pipes/local_socket.h"

#include <fcntl.h>
#include <sys/socket.h>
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
  // A failure of either fcntl call yields errno; the other descriptor flags are kept.
  if (flags < 0 || ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC) < 0) {
    return {errno, std::system_category()};
  }
  return {};
}

}  // namespace

asio::local::stream_protocol::endpoint abstract_endpoint(std::string_view name) {
  // The leading NUL puts the name in the abstract namespace, so no file is created:
  // "qk_tq_alice.sock" becomes a 17-byte path.
  std::string path(1, '\0');
  path.append(name);
  return asio::local::stream_protocol::endpoint(path);
}

std::expected<LocalListener, std::error_code> LocalListener::bind(const asio::any_io_executor& executor,
                                                                  std::string_view name) {
  std::error_code error;
  asio::local::stream_protocol::endpoint endpoint;
  try {
    endpoint = abstract_endpoint(name);
  } catch (const std::system_error& too_long) {
    return std::unexpected(too_long.code());
  }
  asio::local::stream_protocol::acceptor acceptor(executor);
  acceptor.open(endpoint.protocol(), error);
  if (error) return std::unexpected(error);
  // Close-on-exec is set before bind, so the descriptor never holds the name without the flag.
  if (auto cloexec = set_close_on_exec(acceptor.native_handle())) return std::unexpected(cloexec);
  acceptor.bind(endpoint, error);
  if (error) return std::unexpected(error);
  acceptor.listen(asio::socket_base::max_listen_connections, error);
  if (error) return std::unexpected(error);
  // The stored name is the one given, without the leading NUL.
  return LocalListener(std::move(acceptor), std::string(name));
}

asio::awaitable<std::expected<LocalSocket, std::error_code>> LocalListener::accept() {
  auto [error, socket] = co_await acceptor_.async_accept(as_tuple(asio::use_awaitable));
  if (error) co_return std::unexpected(error);
  // accept yields a new descriptor that lacks FD_CLOEXEC, so the flag is set here; on failure the
  // socket is closed as it goes out of scope.
  if (auto cloexec = set_close_on_exec(socket.native_handle())) co_return std::unexpected(cloexec);
  co_return std::move(socket);
}

bool is_transient_accept_error(std::error_code error) {
  // Codes from any other category are never transient.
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
    case ECONNRESET:
      return true;
    default:
      return false;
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
                                                                          std::string_view name) {
  LocalSocket socket(executor);
  asio::local::stream_protocol::endpoint endpoint;
  try {
    endpoint = abstract_endpoint(name);
  } catch (const std::system_error& too_long) {
    co_return std::unexpected(too_long.code());
  }
  auto [error] = co_await socket.async_connect(endpoint, as_tuple(asio::use_awaitable));
  if (error) co_return std::unexpected(error);
  co_return std::move(socket);
}

}  // namespace plexa
