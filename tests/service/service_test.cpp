// The service's socket, handshake and start-up as a client and an operator
// see them: the real tessary binary, real sockets.
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "testing/tessary_process.h"
#include "testing/temp_folder.h"

namespace tessary::testing {
namespace {

using namespace std::string_literals;

// A blocking client socket with a receive time-out, so a fault fails the
// test instead of hanging it.
class Client {
 public:
  // SOCK_CLOEXEC keeps the descriptor out of programs the test process executes afterwards.
  Client() : fd_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {}
  ~Client() { ::close(fd_); }
  // Not copyable, because the destructor closes the descriptor and a copy would close it a second
  // time.
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // The address is zeroed and at most sizeof sun_path - 1 bytes are copied, so the name always
  // ends in a zero byte. A longer path is cut short.
  bool connect(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), std::min(path.size(), sizeof address.sun_path - 1));
    // With this ten-second receive time-out, recv fails once no data arrives in time, so a silent
    // service fails the test instead of hanging it.
    timeval limit{10, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    return ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }

  void send(const std::string& bytes) {
    // MSG_NOSIGNAL makes a send to a closed connection fail with EPIPE instead of raising SIGPIPE,
    // which would end the whole test process.
    ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
  }

  // Like send, but a failed or partial send returns false instead of failing the test.
  bool try_send(const std::string& bytes) {
    return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  }

  // Everything the service writes until it closes the connection.
  std::string read_to_end() {
    std::string all;
    char buffer[256];
    for (;;) {
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      // 0 is an orderly close and ECONNRESET counts as a close too. A time-out or any other error
      // returns the data with closed_ false, which the callers' closed() checks then catch.
      if (n <= 0) {
        closed_ = (n == 0 || errno == ECONNRESET);
        return all;
      }
      all.append(buffer, static_cast<std::size_t>(n));
    }
  }

  // Loops because a stream recv may return fewer bytes than asked. On close, error or time-out it
  // stops early and returns fewer than size bytes, so the caller's comparison fails.
  std::string read_exactly(std::size_t size) {
    std::string all(size, '\0');
    std::size_t done = 0;
    while (done < size) {
      const ssize_t n = ::recv(fd_, all.data() + done, size - done, 0);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    all.resize(done);
    return all;
  }

  // Only read_to_end sets this flag.
  bool closed() const { return closed_; }

 private:
  int fd_;
  bool closed_ = false;
};

// The s suffix builds the string with its literal length, so the embedded zero bytes are kept.
// Constructing from a plain const char* would stop at the first zero.
const std::string ACCEPTED = "tqvac\x01\x00\x00"s;
const std::string REFUSED = "tqvna\x01\x00\x00"s;
const std::string EXCHANGE_ERROR = "tessary::server: ERROR - Error exchanging versions on connection initialization: ";
const std::string NEW_CONNECTION = "tessary::server: INFO - New connection accepted. Version: Version { 1.0.0 }";

// The handshake is the code "tqver" followed by three raw bytes for major, minor and patch. For
// example, hello(1, 0, 7) appends the bytes 1, 0 and 7.
std::string hello(char major, char minor, char patch) { return "tqver"s + major + minor + patch; }

class ServiceTest : public ::testing::Test {
 protected:
  // Every ServiceTest starts its own service and waits for its ready line. If that fails, the test
  // body is skipped.
  void SetUp() override { ASSERT_TRUE(service_.wait_for_log("!!!!!Started listening!!!!!")) << service_.log(); }
  TessaryProcess service_;
};

// The silent client connects first and never sends, so each exchange below also shows that a
// pending handshake does not hold up other connections.
TEST_F(ServiceTest, answers_each_handshake_while_a_silent_client_waits) {
  Client silent;
  ASSERT_TRUE(silent.connect(service_.socket_path()));

  struct Case {
    std::string name;
    std::string sent;
    std::string answer;  // all the service writes before it closes
    std::string log;     // the line the exchange leaves
  };
  // A version the service cannot serve gets REFUSED before the close. A wrong or unknown command
  // gets the connection closed with nothing written.
  const Case refusals[] = {
      {"minor version 1", hello(1, 1, 0), REFUSED,
       EXCHANGE_ERROR + "Invalid version Version { 1.1.0 }, latest available Version { 1.0.0 }"},
      {"major version 2", hello(2, 0, 0), REFUSED,
       EXCHANGE_ERROR + "Invalid version Version { 2.0.0 }, latest available Version { 1.0.0 }"},
      {"VerAck first", "tqvac\x01\x00\x00"s, "",
       EXCHANGE_ERROR + "Invalid command VerAck (tqvac: [116, 113, 118, 97, 99]), expected VER ('tqver') command "
                        "Version { 1.0.0 }"},
      {"unknown code", "hello\x01\x00\x00"s, "",
       EXCHANGE_ERROR + "Version error: Invalid command: [104, 101, 108, 108, 111]"},
  };
  for (const auto& c : refusals) {
    SCOPED_TRACE(c.name);
    Client client;
    ASSERT_TRUE(client.connect(service_.socket_path()));
    client.send(c.sent);
    // read_to_end returns once the service closes the connection, or after the ten-second
    // time-out.
    EXPECT_EQ(client.read_to_end(), c.answer);
    EXPECT_TRUE(client.closed());
    EXPECT_TRUE(service_.wait_for_log(c.log)) << service_.log();
  }

  {
    SCOPED_TRACE("short handshake, then the client ends");
    {
      // Leaving the inner block destroys the client, closing the socket after three bytes, so the
      // service hits end of file mid-handshake.
      Client client;
      ASSERT_TRUE(client.connect(service_.socket_path()));
      client.send("tqv");
    }
    EXPECT_TRUE(service_.wait_for_log(EXCHANGE_ERROR + "Version error: IO error: End of file")) << service_.log();
  }

  Client accepted;
  ASSERT_TRUE(accepted.connect(service_.socket_path()));
  // A different patch version is accepted, whereas a different minor or major version is refused
  // above.
  accepted.send(hello(1, 0, 7));
  EXPECT_EQ(accepted.read_exactly(ACCEPTED.size()), ACCEPTED);
  EXPECT_TRUE(service_.wait_for_log(NEW_CONNECTION)) << service_.log();
}

TEST_F(ServiceTest, serves_several_clients_connecting_at_once) {
  constexpr std::size_t CLIENTS = 8;
  std::vector<std::unique_ptr<Client>> clients;
  // Every client connects before any of them sends a handshake.
  for (std::size_t i = 0; i < CLIENTS; ++i) {
    clients.push_back(std::make_unique<Client>());
    ASSERT_TRUE(clients.back()->connect(service_.socket_path()));
  }
  // Handshakes in the reverse order of connecting.
  for (auto it = clients.rbegin(); it != clients.rend(); ++it) (*it)->send(hello(1, 0, 0));
  // Replies are read in connection order, although the handshakes were sent in reverse.
  for (auto& client : clients) EXPECT_EQ(client->read_exactly(ACCEPTED.size()), ACCEPTED);
  EXPECT_TRUE(service_.wait_for_log(NEW_CONNECTION, CLIENTS)) << service_.log();
}

TEST_F(ServiceTest, a_second_service_of_the_same_user_fails_and_the_first_goes_on) {
  // Sharing the first service's runtime folder makes the second try the same socket path, so it
  // must exit with status 1 on address in use and never log its finish line.
  TessaryProcess second({.runtime_dir = service_.runtime_dir()});
  EXPECT_EQ(second.wait_exit(), 1);
  EXPECT_NE(second.log().find("\nError: IO(Os { code: 98, kind: AddrInUse, message: "), std::string::npos)
      << second.log();
  EXPECT_EQ(second.log().find("Tessary is finished"), std::string::npos);

  // The first service must still accept handshakes after the failed start.
  Client client;
  ASSERT_TRUE(client.connect(service_.socket_path()));
  client.send(hello(1, 0, 0));
  EXPECT_EQ(client.read_exactly(ACCEPTED.size()), ACCEPTED);
}

TEST_F(ServiceTest, a_process_of_another_user_cannot_even_reach_the_socket) {
  // Only root may switch to another user, so the test is skipped otherwise.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
  const std::string path = service_.socket_path();
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The group is changed before the user, since once the uid is no longer root setgid would be
    // refused. _exit leaves the child without running the parent's exit handlers or test teardown.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    Client foreign;
    // Exit codes: 2 means the user switch failed, 1 that it connected, 0 that it was refused with
    // EACCES, and 3 any other error.
    if (foreign.connect(path)) ::_exit(1);
    ::_exit(errno == EACCES ? 0 : 3);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: connected, 3: another error than permission denied";
  // The refused attempt must leave no accepted-connection line in the log.
  EXPECT_EQ(count_of(service_.log(), "New connection accepted"), 0u);

  Client own;
  ASSERT_TRUE(own.connect(path));
  own.send(hello(1, 0, 0));
  EXPECT_EQ(own.read_exactly(ACCEPTED.size()), ACCEPTED);
}

TEST(service_stop, sigint_sigterm_and_sighup_end_it_in_order_and_remove_the_socket) {
  // Each signal gets a fresh service. All three must produce the same final log lines, exit status
  // 0, empty output, and remove both the socket and its lock file.
  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(::strsignal(signal_number));
    TessaryProcess service;
    ASSERT_TRUE(service.wait_for_log("!!!!!Started listening!!!!!")) << service.log();
    ASSERT_TRUE(std::filesystem::exists(service.socket_path()));
    service.send_signal(signal_number);
    EXPECT_EQ(service.wait_exit(), 0);
    const auto& log = service.log();
    EXPECT_TRUE(log.ends_with("tessary: INFO - Exiting due to Ctrl-C input\ntessary: INFO - Tessary is finished\n"))
        << log;
    EXPECT_EQ(service.output(), "");
    EXPECT_FALSE(std::filesystem::exists(service.socket_path()));
    EXPECT_FALSE(std::filesystem::exists(service.socket_path() + ".lock"));
  }
}

TEST(service_start_up, logs_its_steps_in_order) {
  TessaryProcess service;
  ASSERT_TRUE(service.wait_for_log("!!!!!Started listening!!!!!")) << service.log();
  // Found as one substring, so other lines may come before or after, but these five must be
  // adjacent and in this order.
  const std::string expected =
      "tessary: INFO - Configuring pictory location: DEFAULT\n"
      "tessary: INFO - Starting server on socket: qk_tq\n"
      "tessary::server: INFO - Server running at \"" +
      service.socket_path() +
      "\"\n"
      "tessary::server: INFO - Server started\n"
      "tessary::server: INFO - !!!!!Started listening!!!!!\n";
  EXPECT_NE(service.log().find(expected), std::string::npos) << service.log();
}

// With log_to_terminal set, colour is expected only when NO_COLOR is absent. The last environment
// entry names the case in the trace.
TEST(service_log, is_coloured_on_a_terminal_unless_no_color_is_set) {
  struct Case {
    std::vector<std::string> environment;
    bool coloured;
  };
  const Case cases[] = {
      {{"TERM=xterm-256color"}, true},
      {{"TERM=xterm-256color", "NO_COLOR=1"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.environment.back());
    TessaryProcess service({.environment = c.environment, .log_to_terminal = true});
    ASSERT_TRUE(service.wait_for_log("!!!!!Started listening!!!!!")) << service.log();
    const bool coloured =
        service.log().find("\033[34mtessary: INFO - Configuring pictory location: DEFAULT\033[m") != std::string::npos;
    EXPECT_EQ(coloured, c.coloured) << service.log();
    // Without colour, the log must hold no escape character at all.
    EXPECT_EQ(service.log().find('\033') == std::string::npos, !c.coloured) << service.log();
  }
}

// A runtime folder prepared by the test, removed with everything in it.
class RuntimeFolder {
 public:
  // A folder inside, which need not exist yet.
  std::string path() const { return (parent_ / "runtime").string(); }

 private:
  // The parent folder exists, while the runtime folder inside it is left for the test or the
  // service to create.
  tessary::testing::TempFolder parent_{"tessary-service-test"};
};

TEST(service_runtime_folder, is_created_closed_to_others_when_missing) {
  RuntimeFolder folder;
  TessaryProcess service({.runtime_dir = folder.path()});
  ASSERT_TRUE(service.wait_for_log("!!!!!Started listening!!!!!")) << service.log();
  struct stat status {};
  ASSERT_EQ(::stat(folder.path().c_str(), &status), 0);
  // The 07777 mask keeps the setuid, setgid and sticky bits, so they must be clear as well.
  EXPECT_EQ(status.st_mode & 07777, 0700u);
  Client client;
  ASSERT_TRUE(client.connect(service.socket_path()));
  client.send(hello(1, 0, 0));
  EXPECT_EQ(client.read_exactly(ACCEPTED.size()), ACCEPTED);
}

TEST(service_runtime_folder, start_up_refuses_a_folder_others_may_enter_or_that_another_user_owns) {
  struct Case {
    std::string name;
    mode_t mode;
    uid_t owner;  // 0 here means the test's own uid
    std::string reason;
  };
  std::vector<Case> cases = {
      {"open to others", 0755, 0, " is open to group or others (mode 0755); it must be 0700"},
      {"open to the group", 0770, 0, " is open to group or others (mode 0770); it must be 0700"},
  };
  // Changing a folder's owner to another user needs root, and so does this case's expected reason,
  // which names uid 0.
  if (::geteuid() == 0) {
    cases.push_back({"owned by another user", 0700, 65534, " belongs to uid 65534, not to uid 0"});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RuntimeFolder folder;
    // mkdir's mode is reduced by the umask, so chmod afterwards sets the exact mode the case
    // needs.
    ASSERT_EQ(::mkdir(folder.path().c_str(), 0700), 0);
    ASSERT_EQ(::chmod(folder.path().c_str(), c.mode), 0);
    if (c.owner != 0) {
      ASSERT_EQ(::chown(folder.path().c_str(), c.owner, c.owner), 0);
    }
    TessaryProcess service({.runtime_dir = folder.path()});
    // The service must stop with status 1 before it creates any socket.
    EXPECT_EQ(service.wait_exit(), 1);
    const std::string expected = "Error: Pipe(IOError(Custom { kind: PermissionDenied, error: \"the runtime folder " +
                                 folder.path() + c.reason + "\" }))\n";
    EXPECT_TRUE(service.log().ends_with(expected)) << service.log();
    EXPECT_EQ(service.log().find("Server running at"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(service.socket_path()));
  }
}

TEST(service_runtime_folder, a_socket_file_left_by_a_killed_service_is_replaced) {
  RuntimeFolder folder;
  {
    TessaryProcess killed({.runtime_dir = folder.path()});
    ASSERT_TRUE(killed.wait_for_log("!!!!!Started listening!!!!!")) << killed.log();
    // SIGKILL allows no clean-up, so the socket file stays behind. wait_exit reports such a death
    // as -1.
    killed.send_signal(SIGKILL);
    EXPECT_EQ(killed.wait_exit(), -1);
    ASSERT_TRUE(std::filesystem::exists(killed.socket_path())) << "a killed service leaves its socket file";
  }
  // A new service on the same folder must replace the left-over socket file and accept handshakes.
  TessaryProcess service({.runtime_dir = folder.path()});
  ASSERT_TRUE(service.wait_for_log("!!!!!Started listening!!!!!")) << service.log();
  Client client;
  ASSERT_TRUE(client.connect(service.socket_path()));
  client.send(hello(1, 0, 0));
  EXPECT_EQ(client.read_exactly(ACCEPTED.size()), ACCEPTED);
}

}  // namespace
}  // namespace tessary::testing
