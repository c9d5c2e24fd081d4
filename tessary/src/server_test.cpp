#include "tessary/src/server.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "plexa/src/pipes/packet.h"
#include "plexa/src/version.h"

namespace tessary {
namespace {

using Bytes = std::vector<std::uint8_t>;

std::string unique_name(std::string_view what) {
  return "tessary_server_test_" + std::to_string(::getpid()) + "_" + std::string(what) + ".sock";
}

// Steps the io_context until `done` holds; waits only for socket events.
bool run_until(asio::io_context& context, const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    if (context.stopped()) context.restart();
    context.run_one_for(std::chrono::milliseconds(100));
  }
  return true;
}

struct Client {
  std::optional<plexa::LocalSocket> socket;
  std::optional<plexa::VersionPacket> answer;
};

asio::awaitable<void> connect(asio::io_context& context, const std::string& name, Client& client) {
  auto socket = co_await plexa::connect_local(context.get_executor(), name);
  if (socket) client.socket.emplace(std::move(*socket));
}

asio::awaitable<void> send_and_read_answer(Client& client, Bytes bytes) {
  co_await asio::async_write(*client.socket, asio::buffer(bytes), asio::use_awaitable);
  plexa::VersionPacket answer{};
  co_await asio::async_read(*client.socket, asio::buffer(answer), asio::use_awaitable);
  client.answer = answer;
}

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

  Client silent, early, late;
  asio::co_spawn(context, connect(context, name, silent), asio::detached);
  ASSERT_TRUE(run_until(context, [&] { return silent.socket.has_value(); }));
  asio::co_spawn(context, connect(context, name, early), asio::detached);
  ASSERT_TRUE(run_until(context, [&] { return early.socket.has_value(); }));
  asio::co_spawn(context, connect(context, name, late), asio::detached);
  ASSERT_TRUE(run_until(context, [&] { return late.socket.has_value(); }));

  // The client accepted first finishes its handshake last.
  const Bytes early_bytes = hello_with_packet("early");
  asio::write(*early.socket, asio::buffer(early_bytes.data(), 3));
  asio::co_spawn(context, send_and_read_answer(late, hello_with_packet("late")), asio::detached);
  ASSERT_TRUE(run_until(context, [&] { return connections.size() == 1; }));
  asio::co_spawn(context, send_and_read_answer(early, Bytes(early_bytes.begin() + 3, early_bytes.end())),
                 asio::detached);
  ASSERT_TRUE(run_until(context, [&] { return connections.size() == 2 && early.answer.has_value(); }));

  EXPECT_EQ(connections, (std::vector<std::string>{"late", "early"}));
  const auto accepted = plexa::encode_version_packet(plexa::VersionCommand::VerAck, plexa::SERVER_VERSION);
  EXPECT_EQ(early.answer, accepted);
  EXPECT_EQ(late.answer, accepted);
  EXPECT_FALSE(silent.answer.has_value());
  EXPECT_TRUE(address.connected());
}

TEST(server, cannot_bind_a_name_another_server_holds) {
  asio::io_context context;
  actor::System system(context);
  const std::string name = unique_name("held");
  auto first = Server::bind(system, name);
  ASSERT_TRUE(first.has_value());
  auto second = Server::bind(system, name);
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().kind, ServiceErrorKind::IO);
  EXPECT_EQ(second.error().io, asio::error::address_in_use);
  EXPECT_TRUE(debug_string(second.error()).starts_with("IO(Os { code: 98, kind: AddrInUse, message: \""))
      << debug_string(second.error());
}

TEST(service_error, debug_forms_name_the_variant_and_what_it_carries) {
  const std::error_code invalid(EINVAL, std::system_category());
  const std::pair<ServiceError, std::string> cases[] = {
      {ServiceError::pipe(invalid),
       "Pipe(IOError(Os { code: 22, kind: InvalidInput, message: \"" + invalid.message() + "\" }))"},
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
        context, [&, waiter]() -> asio::awaitable<void> { co_await waiter->wait(); ++woken; }, asio::detached);
  }
  context.poll();
  EXPECT_EQ(woken, 0);
  notifier.fire();
  context.poll();
  EXPECT_EQ(woken, 2);

  // A waiter registered after the fire keeps waiting; one already woken
  // completes at once.
  auto later = notifier.register_waiter();
  bool later_woken = false, first_again = false;
  asio::co_spawn(context, [&]() -> asio::awaitable<void> { co_await later.wait(); later_woken = true; },
                 asio::detached);
  asio::co_spawn(context, [&]() -> asio::awaitable<void> { co_await first.wait(); first_again = true; },
                 asio::detached);
  context.restart();
  context.poll();
  EXPECT_FALSE(later_woken);
  EXPECT_TRUE(first_again);
}

}  // namespace
}  // namespace tessary
