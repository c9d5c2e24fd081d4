// The service's socket, handshake and start-up as a client and an operator
// see them: the real tessary binary, real sockets.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tests/service/tessary_process.h"

namespace tessary::testing {
namespace {

using namespace std::string_literals;

// A blocking client socket with a receive time-out, so a fault fails the
// test instead of hanging it.
class Client {
 public:
  Client() : fd_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {}
  ~Client() { ::close(fd_); }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  bool connect(const std::string& name) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path + 1, name.data(), name.size());
    timeval limit{10, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    const auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    return ::connect(fd_, reinterpret_cast<sockaddr*>(&address), size) == 0;
  }

  void send(const std::string& bytes) { ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size())); }

  bool try_send(const std::string& bytes) {
    return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  }

  // Everything the service writes until it closes the connection.
  std::string read_to_end() {
    std::string all;
    char buffer[256];
    for (;;) {
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) {
        closed_ = (n == 0 || errno == ECONNRESET);
        return all;
      }
      all.append(buffer, static_cast<std::size_t>(n));
    }
  }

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

  bool closed() const { return closed_; }

 private:
  int fd_;
  bool closed_ = false;
};

const std::string ACCEPTED = "tqvac\x01\x00\x00"s;
const std::string REFUSED = "tqvna\x01\x00\x00"s;
const std::string EXCHANGE_ERROR = "tessary::server: ERROR - Error exchanging versions on connection initialization: ";
const std::string NEW_CONNECTION = "tessary::server: INFO - New connection accepted. Version: Version { 1.0.0 }";

std::string hello(char major, char minor, char patch) { return "tqver"s + major + minor + patch; }

class ServiceTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(service_.wait_for_log("!!!!!Started listening!!!!!")) << service_.log(); }
  TessaryProcess service_;
};

TEST_F(ServiceTest, answers_each_handshake_while_a_silent_client_waits) {
  Client silent;
  ASSERT_TRUE(silent.connect(service_socket_name()));

  struct Case {
    std::string name;
    std::string sent;
    std::string answer;  // all the service writes before it closes
    std::string log;     // the line the exchange leaves
  };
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
    ASSERT_TRUE(client.connect(service_socket_name()));
    client.send(c.sent);
    EXPECT_EQ(client.read_to_end(), c.answer);
    EXPECT_TRUE(client.closed());
    EXPECT_TRUE(service_.wait_for_log(c.log)) << service_.log();
  }

  {
    SCOPED_TRACE("short handshake, then the client ends");
    {
      Client client;
      ASSERT_TRUE(client.connect(service_socket_name()));
      client.send("tqv");
    }
    EXPECT_TRUE(service_.wait_for_log(EXCHANGE_ERROR + "Version error: IO error: End of file")) << service_.log();
  }

  Client accepted;
  ASSERT_TRUE(accepted.connect(service_socket_name()));
  accepted.send(hello(1, 0, 7));
  EXPECT_EQ(accepted.read_exactly(ACCEPTED.size()), ACCEPTED);
  EXPECT_TRUE(service_.wait_for_log(NEW_CONNECTION)) << service_.log();
}

TEST_F(ServiceTest, serves_several_clients_connecting_at_once) {
  constexpr std::size_t CLIENTS = 8;
  std::vector<std::unique_ptr<Client>> clients;
  for (std::size_t i = 0; i < CLIENTS; ++i) {
    clients.push_back(std::make_unique<Client>());
    ASSERT_TRUE(clients.back()->connect(service_socket_name()));
  }
  // Handshakes in the reverse order of connecting.
  for (auto it = clients.rbegin(); it != clients.rend(); ++it) (*it)->send(hello(1, 0, 0));
  for (auto& client : clients) EXPECT_EQ(client->read_exactly(ACCEPTED.size()), ACCEPTED);
  EXPECT_TRUE(service_.wait_for_log(NEW_CONNECTION, CLIENTS)) << service_.log();
}

TEST_F(ServiceTest, a_second_service_of_the_same_user_fails_and_the_first_goes_on) {
  TessaryProcess second;
  EXPECT_EQ(second.wait_exit(), 1);
  EXPECT_NE(second.log().find("\nError: IO(Os { code: 98, kind: AddrInUse, message: "), std::string::npos)
      << second.log();
  EXPECT_EQ(second.log().find("Tessary is finished"), std::string::npos);

  Client client;
  ASSERT_TRUE(client.connect(service_socket_name()));
  client.send(hello(1, 0, 0));
  EXPECT_EQ(client.read_exactly(ACCEPTED.size()), ACCEPTED);
}

TEST_F(ServiceTest, closes_a_peer_of_another_user_before_any_handshake) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
  const std::string name = service_socket_name();  // the service's user, not the client's
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Another user: connect, send a valid handshake, expect no answer.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    Client foreign;
    if (!foreign.connect(name)) ::_exit(3);
    foreign.try_send(hello(1, 0, 0));  // may meet a socket already closed
    ::_exit(foreign.read_to_end().empty() && foreign.closed() ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(service_.wait_for_log("tessary::server: ERROR - Refused a connection from process ")) << service_.log();
  EXPECT_EQ(count_of(service_.log(), "New connection accepted"), 0u);
}

TEST_F(ServiceTest, ends_in_order_on_sigint) {
  service_.interrupt();
  EXPECT_EQ(service_.wait_exit(), 0);
  const auto& log = service_.log();
  EXPECT_TRUE(log.ends_with("tessary: INFO - Exiting due to Ctrl-C input\ntessary: INFO - Tessary is finished\n"))
      << log;
  EXPECT_EQ(service_.output(), "");
}

TEST(service_start_up, logs_its_steps_in_order) {
  TessaryProcess service;
  ASSERT_TRUE(service.wait_for_log("!!!!!Started listening!!!!!")) << service.log();
  const std::string expected =
      "tessary: INFO - Configuring pictory location: DEFAULT\n"
      "tessary: INFO - Starting server on socket: qk_tq\n"
      "tessary::server: INFO - Server running at \"@" + service_socket_name() + "\"\n"
      "tessary::server: INFO - Server started\n"
      "tessary::server: INFO - !!!!!Started listening!!!!!\n";
  EXPECT_NE(service.log().find(expected), std::string::npos) << service.log();
}

TEST(service_accept_failure, stops_the_server_and_ends_the_service_in_order) {
  // With few file descriptors the service's accept fails once they are used
  // up by silent clients: a failure that is not a passing condition.
  TessaryProcess service({.open_file_limit = 40});
  ASSERT_TRUE(service.wait_for_log("!!!!!Started listening!!!!!")) << service.log();
  std::vector<std::unique_ptr<Client>> clients;
  for (int i = 0; i < 200; ++i) {
    auto client = std::make_unique<Client>();
    if (!client->connect(service_socket_name())) break;
    clients.push_back(std::move(client));
  }
  EXPECT_EQ(service.wait_exit(), 0) << service.log();
  EXPECT_EQ(service.output(), "!@!!!finished!!@1\n");
  const auto& log = service.log();
  EXPECT_NE(log.find("tessary::server: ERROR - Server received error: Too many open files. Stopping.\n"),
            std::string::npos)
      << log;
  EXPECT_TRUE(log.ends_with("tessary: INFO - Exiting as the server stopped\ntessary: INFO - Tessary is finished\n"))
      << log;
}

}  // namespace
}  // namespace tessary::testing
