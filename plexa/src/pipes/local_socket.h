// The service's local socket: a Unix stream socket bound in the abstract
// namespace under the pipe name ("qk_tq_alice.sock" is bound as "\0qk_tq_alice.sock").
//
// Abstract sockets carry no file permissions, so callers must check every
// accepted peer with is_same_user() before talking to it.
//
// All objects here belong to the thread that runs their executor; they are not
// shared between threads.
#pragma once

#include <sys/types.h>

#include <expected>
#include <string>
#include <string_view>
#include <system_error>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/local/stream_protocol.hpp>

namespace plexa {

using LocalSocket = asio::local::stream_protocol::socket;

asio::local::stream_protocol::endpoint abstract_endpoint(std::string_view name);

class LocalListener {
 public:
  // Binds and listens. Fails with "address in use" while another listener
  // holds the name, which is how a second service instance is refused.
  static std::expected<LocalListener, std::error_code> bind(const asio::any_io_executor& executor,
                                                           std::string_view name);

  // Waits for the next peer. The accepted socket is not inherited by child
  // processes.
  asio::awaitable<std::expected<LocalSocket, std::error_code>> accept();

  const std::string& name() const { return name_; }

 private:
  LocalListener(asio::local::stream_protocol::acceptor acceptor, std::string name)
      : acceptor_(std::move(acceptor)), name_(std::move(name)) {}

  asio::local::stream_protocol::acceptor acceptor_;
  std::string name_;
};

// Accept failures after which accepting may simply go on: the peer gave up, a
// signal interrupted the call, or the kernel reported a protocol hiccup.
bool is_transient_accept_error(std::error_code error);

struct PeerCredentials {
  pid_t pid = 0;
  uid_t uid = 0;
  gid_t gid = 0;
};

// The credentials the kernel recorded for the peer when it connected.
std::expected<PeerCredentials, std::error_code> peer_credentials(LocalSocket& socket);

// True when the peer runs under this process's effective uid.
bool is_same_user(const PeerCredentials& peer);

// Connects to a listener by name (clients, tests and benchmarks).
asio::awaitable<std::expected<LocalSocket, std::error_code>> connect_local(asio::any_io_executor executor,
                                                                          std::string_view name);

}  // namespace plexa
