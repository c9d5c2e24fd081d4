// The service's local socket: a Unix stream socket file, normally
// "<runtime folder>/qk_tq_alice.sock" (see runtime_folder.h).
//
// The folder keeps other users out; as a second line of defence callers check
// every accepted peer with is_same_user() before talking to it.
//
// All objects here belong to the thread that runs their executor; they are not
// shared between threads.
#pragma once

#include <sys/types.h>

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/local/stream_protocol.hpp>

namespace plexa {

using LocalSocket = asio::local::stream_protocol::socket;

// The endpoint of a socket file; fails with "file name too long" when the
// path does not fit the address.
std::expected<asio::local::stream_protocol::endpoint, std::error_code> socket_endpoint(std::string_view path);

// A bound listener's socket file and the lock beside it ("<path>.lock") that
// says a listener is alive. remove() unlinks the socket file if it is still
// the one bound here, and the lock file, still locked, if it is still the one
// locked here; from then on another listener may take the name. The
// destructor does the same and releases the lock. A listener that dies
// without either leaves both files; the next one replaces the socket and
// takes the lock file as it is.
class SocketFile {
 public:
  // `lock_fd` holds the lock on the file "<path>.lock"; the object owns it.
  SocketFile(std::string path, int lock_fd) : path_(std::move(path)), lock_fd_(lock_fd) {}
  SocketFile(const SocketFile&) = delete;
  SocketFile& operator=(const SocketFile&) = delete;
  ~SocketFile();

  // Records which file the bind created, so that remove() never takes
  // another's.
  void bound();
  void remove();
  const std::string& path() const { return path_; }
  std::string lock_path() const;

 private:
  std::string path_;
  int lock_fd_ = -1;
  bool lock_removed_ = false;
  bool bound_ = false;
  dev_t device_ = 0;
  ino_t inode_ = 0;
};

class LocalListener {
 public:
  // Binds and listens on the socket file `path`. Fails with "address in use"
  // while another listener holds the path (its lock, or a socket that answers
  // a connect), which is how a second service instance is refused. A socket
  // file left by a listener that died is replaced; anything else at the path
  // (a regular file, a folder, a link) is left alone and fails with "file
  // exists".
  static std::expected<LocalListener, std::error_code> bind(const asio::any_io_executor& executor,
                                                            std::string_view path);

  // Waits for the next peer. The accepted socket is not inherited by child
  // processes.
  asio::awaitable<std::expected<LocalSocket, std::error_code>> accept();

  // The socket file's path.
  const std::string& name() const { return file_->path(); }
  // Shared with whoever must remove the file on an orderly end although the
  // listener itself is never destroyed (the service ends without teardown).
  std::shared_ptr<SocketFile> file() const { return file_; }

 private:
  LocalListener(asio::local::stream_protocol::acceptor acceptor, std::shared_ptr<SocketFile> file)
      : acceptor_(std::move(acceptor)), file_(std::move(file)) {}

  asio::local::stream_protocol::acceptor acceptor_;
  std::shared_ptr<SocketFile> file_;
};

// Accept failures after which accepting may simply go on: the peer gave up, a
// signal interrupted the call, or the kernel reported a protocol hiccup.
bool is_transient_accept_error(std::error_code error);

// Accept failures that say the process or the system ran out of descriptors
// or buffers for now: accepting may go on once some are released.
bool is_exhaustion_accept_error(std::error_code error);

struct PeerCredentials {
  pid_t pid = 0;
  uid_t uid = 0;
  gid_t gid = 0;
};

// The credentials the kernel recorded for the peer when it connected.
std::expected<PeerCredentials, std::error_code> peer_credentials(LocalSocket& socket);

// True when the peer runs under this process's effective uid.
bool is_same_user(const PeerCredentials& peer);

// Connects to a listener by its socket file's path (clients, tests and
// benchmarks).
asio::awaitable<std::expected<LocalSocket, std::error_code>> connect_local(asio::any_io_executor executor,
                                                                           std::string_view path);

}  // namespace plexa
