/*
 * Tests drive the Server actor on one io_context stepped by run_until, with clients connecting
 * from coroutines on that same loop. Servers come from Server::bind under per-test socket names in
 * one shared temporary folder, mostly with a factory lambda that records what each connection
 * handed over. The tests check that accept order differs from handshake order, bind failures, the
 * guard on starting twice and the refusal of another user's peer. The rest check the exact debug
 * text of ServiceError and which StopNotifier waiters wake.
 */
#include "tessary/server.h"

#include "testing/io_stepping.h"
#include "testing/temp_folder.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "plexa/pipes/packet.h"
#include "plexa/version.h"

namespace tessary {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A folder of its own for each test's socket; `mode` lets tests open it to
// other users.
class SocketFolder {
 public:
  // The mode is applied after the folder exists, so the default 0700 keeps it to the test's user,
  // while 0755 lets a process of another user reach a socket inside it.
  explicit SocketFolder(mode_t mode = 0700) : folder_("tessary-server-test") { ::chmod(folder_.path().c_str(), mode); }
  std::string path(std::string_view name) const { return (folder_ / name).string(); }

 private:
  tessary::testing::TempFolder folder_;
};

// A single folder, made on the first call, holds every test's socket; names differ only by `what`,
// so each test passes its own word or two binds would collide.
std::string unique_name(std::string_view what) {
  static const SocketFolder folder;
  return folder.path(std::string(what) + ".sock");
}

// Steps the io_context until `done` holds; waits only for socket events.
using actor::testing::run_until;

// Filled in by coroutines: socket stays empty when connect_local fails, which a run_until
// predicate then never sees, and answer is set only after a whole reply packet has been read.
struct Client {
  std::optional<plexa::LocalSocket> socket;
  std::optional<plexa::VersionPacket> answer;
};

asio::awaitable<void> connect(asio::io_context& context, const std::string& name, Client& client) {
  auto socket = co_await plexa::connect_local(context.get_executor(), name);
  if (socket) client.socket.emplace(std::move(*socket));
}

// Writes every byte, then reads exactly the size of a VersionPacket, so answer is recorded only
// once the server's full version reply has arrived.
asio::awaitable<void> send_and_read_answer(Client& client, Bytes bytes) {
  co_await asio::async_write(*client.socket, asio::buffer(bytes), asio::use_awaitable);
  plexa::VersionPacket answer{};
  co_await asio::async_read(*client.socket, asio::buffer(answer), asio::use_awaitable);
  client.answer = answer;
}

// A hello carrying version {1, 0, 0}, which judge_version serves, followed by one framed packet,
// so the test factory's read_packet yields `payload` as the first packet after the handshake.
Bytes hello_with_packet(std::string_view payload) {
  const auto hello = plexa::encode_version_packet(plexa::VersionCommand::Ver, {1, 0, 0});
  Bytes bytes(hello.begin(), hello.end());
  const auto header = plexa::encode_packet_header(payload.size());
  bytes.insert(bytes.end(), header.begin(), header.end());
  bytes.insert(bytes.end(), payload.begin(), payload.end());
  return bytes;
}

TEST(server, serves_clients_in_the_order_their_exchanges_finish_while_a_silent_one_waits) {
  asio::io_context context;
  actor::System system(context);
  const std::string name = unique_name("order");
  std::vector<std::string> connections;  // first packet of each handed-over connection
  auto server = Server::bind(system, name, [&](actor::System&, plexa::LocalSocket socket) {
    asio::co_spawn(
        context,
        [&, socket = std::move(socket)]() mutable -> asio::awaitable<void> {
          auto packet = co_await plexa::read_packet(socket);
          if (packet) connections.emplace_back(packet->begin(), packet->end());
        },
        asio::detached);
  });
  ASSERT_TRUE(server.has_value()) << debug_string(server.error());
  auto address = actor::start(system, std::move(*server), 16);

  // Each connect runs to completion before the next starts, so the server accepts silent, early
  // and late in that order.
  Client silent, early, late;
  asio::co_spawn(context, connect(context, name, silent), asio::detached);
  ASSERT_TRUE(run_until(context, [&] { return silent.socket.has_value(); }));
  asio::co_spawn(context, connect(context, name, early), asio::detached);
  ASSERT_TRUE(run_until(context, [&] { return early.socket.has_value(); }));
  asio::co_spawn(context, connect(context, name, late), asio::detached);
  ASSERT_TRUE(run_until(context, [&] { return late.socket.has_value(); }));

  // The client accepted first finishes its handshake last.
  const Bytes early_bytes = hello_with_packet("early");
  // Only three bytes of early's hello go out, synchronously, leaving its handshake unfinished;
  // late, sent whole next, completes its exchange and reaches the factory first.
  asio::write(*early.socket, asio::buffer(early_bytes.data(), 3));
  asio::co_spawn(context, send_and_read_answer(late, hello_with_packet("late")), asio::detached);
  ASSERT_TRUE(run_until(context, [&] { return connections.size() == 1; }));
  // The rest of early's bytes complete its hello and deliver its packet, making it the second
  // connection handed over.
  asio::co_spawn(context, send_and_read_answer(early, Bytes(early_bytes.begin() + 3, early_bytes.end())),
                 asio::detached);
  ASSERT_TRUE(run_until(context, [&] { return connections.size() == 2 && early.answer.has_value(); }));

  EXPECT_EQ(connections, (std::vector<std::string>{"late", "early"}));
  const auto accepted = plexa::encode_version_packet(plexa::VersionCommand::VerAck, plexa::SERVER_VERSION);
  EXPECT_EQ(early.answer, accepted);
  EXPECT_EQ(late.answer, accepted);
  // silent never writes, so the server never answers it, yet the other two were served meanwhile.
  EXPECT_FALSE(silent.answer.has_value());
  // The actor is still reachable afterwards: neither the handshakes nor the silent client stopped
  // the accept loop.
  EXPECT_TRUE(address.connected());
}

// The first listener still holds the path, so the second bind fails with address_in_use, which
// bind_failure reports through the IO variant.
TEST(server, cannot_bind_a_name_another_server_holds) {
  asio::io_context context;
  actor::System system(context);
  const std::string name = unique_name("held");
  auto first = Server::bind(system, name);
  ASSERT_TRUE(first.has_value());
  auto second = Server::bind(system, name);
  ASSERT_FALSE(second.has_value());
  EXPECT_TRUE(second.error() == ServiceError::io_error(asio::error::address_in_use)) << debug_string(second.error());
  EXPECT_TRUE(debug_string(second.error()).starts_with("IO(Os { code: 98, kind: AddrInUse, message: \""))
      << debug_string(second.error());
}

// A regular file at the socket path makes the bind fail with file_exists, carried in the same IO
// variant as the other listener errors.
TEST(server, a_file_that_is_not_a_socket_at_its_path_is_an_io_error_like_the_other_listener_errors) {
  asio::io_context context;
  actor::System system(context);
  const std::string name = unique_name("taken");
  {
    std::ofstream notes(name);
    notes << "someone's notes";
  }
  auto server = Server::bind(system, name);
  ASSERT_FALSE(server.has_value());
  EXPECT_TRUE(server.error() == ServiceError::io_error(std::make_error_code(std::errc::file_exists)))
      << debug_string(server.error());
  EXPECT_TRUE(debug_string(server.error()).starts_with("IO(Os { code: 17, kind: AlreadyExists, message: \""))
      << debug_string(server.error());
}

// started moves the listener out of its optional and resets it, so a second call on the same
// Server finds it empty and throws; started is called directly through a Starter's context,
// without actor::start.
TEST(server, taking_its_listener_twice_is_a_bug_named_by_its_own_message) {
  asio::io_context context;
  actor::System system(context);
  auto server = Server::bind(system, unique_name("twice"));
  ASSERT_TRUE(server.has_value());
  actor::Starter<Server> starter(system, 16);
  server->started(starter.context());
  try {
    server->started(starter.context());
    ADD_FAILURE() << "the listener was taken twice";
  } catch (const std::logic_error& error) {
    EXPECT_STREQ(error.what(), "It's set on creationg and is not taken anywhere else");
  }
}

TEST(server, closes_a_peer_of_another_user_that_reached_its_socket) {
  // The runtime folder normally keeps others out; this folder lets them in,
  // to show the second line of defence.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
  asio::io_context context;
  actor::System system(context);
  const SocketFolder open_folder(0755);
  const std::string path = open_folder.path("open.sock");
  int handed_over = 0;
  // The factory only counts handovers; admit_peer refuses before exchange_version runs, so the
  // count must stay zero.
  auto server = Server::bind(system, path, [&](actor::System&, plexa::LocalSocket) { ++handed_over; });
  ASSERT_TRUE(server.has_value());
  ::chmod(path.c_str(), 0777);
  auto address = actor::start(system, std::move(*server), 16);

  // The child changes its group and user, connects with a raw socket and sends a hello; it exits 0
  // only when the connection ends without an answer, by end of input or a reset, within a
  // ten-second receive timeout, and 2 or 3 when it cannot switch user or connect.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un target{};
    target.sun_family = AF_UNIX;
    std::strncpy(target.sun_path, path.c_str(), sizeof target.sun_path - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&target), sizeof target) != 0) ::_exit(3);
    const char hello[8] = {'t', 'q', 'v', 'e', 'r', 1, 0, 0};
    (void)!::send(fd, hello, sizeof hello, MSG_NOSIGNAL);
    char answer[8];
    timeval limit{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    // Closed without an answer: end of input, or a reset.
    const ssize_t n = ::recv(fd, answer, sizeof answer, 0);
    ::_exit(n == 0 || (n < 0 && errno == ECONNRESET) ? 0 : 1);
  }
  int status = -1;
  // waitpid with WNOHANG is polled between loop steps, so the server keeps accepting and closing
  // while the child runs.
  ASSERT_TRUE(run_until(context, [&] { return ::waitpid(child, &status, WNOHANG) == child; }));
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(handed_over, 0);
  EXPECT_TRUE(address.connected());
}

// Each case pairs an error with its exact debug text; passing a detail turns the Pipe form from Os
// into Custom, with the kind taken from the error code.
TEST(service_error, debug_forms_name_the_variant_and_what_it_carries) {
  const std::error_code invalid(EINVAL, std::system_category());
  const std::pair<ServiceError, std::string> cases[] = {
      {ServiceError::pipe(invalid),
       "Pipe(IOError(Os { code: 22, kind: InvalidInput, message: \"" + invalid.message() + "\" }))"},
      {ServiceError::pipe(std::error_code(EPERM, std::system_category()),
                          "the runtime folder /tmp/x is open to group or others (mode 0755); it must be 0700"),
       "Pipe(IOError(Custom { kind: PermissionDenied, error: \"the runtime folder /tmp/x is open to group or others "
       "(mode 0755); it must be 0700\" }))"},
      {ServiceError::mailbox_error(actor::MailboxError::Closed), "Mailbox(\"Mailbox has closed\")"},
      {ServiceError::logger_error(log::LoggerError::AlreadyInstalled),
       "Logger(\"attempted to set a logger after the logging system was already initialized\")"},
  };
  for (const auto& [error, expected] : cases) EXPECT_EQ(debug_string(error), expected);
}

TEST(stop_notifier, wakes_the_waiters_registered_before_it_fires) {
  asio::io_context context;
  StopNotifier notifier(context.get_executor());
  int woken = 0;
  auto first = notifier.register_waiter();
  auto second = notifier.register_waiter();
  for (auto* waiter : {&first, &second}) {
    asio::co_spawn(
        context,
        [&, waiter]() -> asio::awaitable<void> {
          co_await waiter->wait();
          ++woken;
        },
        asio::detached);
  }
  // poll runs only handlers that are ready; the waiters' timers expire at time_point max, so
  // nothing wakes before fire.
  context.poll();
  EXPECT_EQ(woken, 0);
  // fire marks each registered state woken, cancels its timer and empties the list, so both waits
  // end on the next poll.
  notifier.fire();
  context.poll();
  EXPECT_EQ(woken, 2);

  // A waiter registered after the fire keeps waiting; one already woken
  // completes at once.
  auto later = notifier.register_waiter();
  bool later_woken = false, first_again = false;
  asio::co_spawn(
      context,
      [&]() -> asio::awaitable<void> {
        co_await later.wait();
        later_woken = true;
      },
      asio::detached);
  asio::co_spawn(
      context,
      [&]() -> asio::awaitable<void> {
        co_await first.wait();
        first_again = true;
      },
      asio::detached);
  // poll stopped the context when it ran out of work, and restart is needed before it will run
  // handlers again.
  context.restart();
  context.poll();
  EXPECT_FALSE(later_woken);
  EXPECT_TRUE(first_again);
}

}  // namespace
}  // namespace tessary
