/*
 * Runs a listener and a client on one io_context to check four things: a held name refuses a
 * second bind, an accepted peer reports this process's pid and uid, dropping the listener frees
 * the name, and only some accept errors count as transient.
 */
#include "plexa/src/pipes/local_socket.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/error.hpp>
#include <asio/io_context.hpp>

#include <optional>

namespace plexa {
namespace {

std::string unique_name(std::string_view what) {
  // The pid keeps apart the names of test processes that run at once, because abstract names are
  // shared by every process in the same network namespace.
  return "plexa_test_" + std::to_string(::getpid()) + "_" + std::string(what) + ".sock";
}

TEST(local_listener, refuses_a_name_that_is_already_held) {
  asio::io_context context;
  const std::string name = unique_name("held");
  auto first = LocalListener::bind(context.get_executor(), name);
  ASSERT_TRUE(first.has_value()) << first.error().message();
  auto second = LocalListener::bind(context.get_executor(), name);
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error(), asio::error::address_in_use);
}

TEST(local_listener, accepts_a_peer_and_knows_its_credentials) {
  asio::io_context context;
  const std::string name = unique_name("accept");
  auto listener = LocalListener::bind(context.get_executor(), name);
  ASSERT_TRUE(listener.has_value());

  // Each optional stays empty if its coroutine never finishes, and the asserts catch that.
  std::optional<std::expected<LocalSocket, std::error_code>> accepted, connected;
  asio::co_spawn(context, [&]() -> asio::awaitable<void> { accepted = co_await listener->accept(); },
                 asio::detached);
  asio::co_spawn(
      context,
      [&]() -> asio::awaitable<void> { connected = co_await connect_local(context.get_executor(), name); },
      asio::detached);
  // run returns once both coroutines have finished, since nothing else is queued.
  context.run();

  ASSERT_TRUE(accepted.has_value() && accepted->has_value());
  ASSERT_TRUE(connected.has_value() && connected->has_value());
  auto credentials = peer_credentials(**accepted);
  ASSERT_TRUE(credentials.has_value());
  EXPECT_EQ(credentials->uid, ::geteuid());
  // Both ends live in this process, so the peer pid is our own.
  EXPECT_EQ(credentials->pid, ::getpid());
  EXPECT_TRUE(is_same_user(*credentials));
  // A uid one higher must be rejected.
  EXPECT_FALSE(is_same_user(PeerCredentials{credentials->pid, ::geteuid() + 1, credentials->gid}));
}

TEST(local_listener, frees_its_name_when_dropped) {
  asio::io_context context;
  const std::string name = unique_name("freed");
  {
    auto listener = LocalListener::bind(context.get_executor(), name);
    ASSERT_TRUE(listener.has_value());
  }
  // The listener is gone here; an abstract name is freed as soon as its socket closes, with
  // nothing to unlink.
  std::optional<std::expected<LocalSocket, std::error_code>> connected;
  asio::co_spawn(
      context,
      [&]() -> asio::awaitable<void> { connected = co_await connect_local(context.get_executor(), name); },
      asio::detached);
  context.run();
  ASSERT_TRUE(connected.has_value());
  ASSERT_FALSE(connected->has_value());
  EXPECT_EQ(connected->error(), asio::error::connection_refused);
  EXPECT_TRUE(LocalListener::bind(context.get_executor(), name).has_value());
}

TEST(accept_errors, only_passing_conditions_let_accepting_go_on) {
  const std::pair<int, bool> cases[] = {
      {ECONNABORTED, true}, {EINTR, true},   {EAGAIN, true},  {EPROTO, true},
      {EMFILE, false},      {ENFILE, false}, {ENOMEM, false}, {EBADF, false},
  };
  for (const auto& [value, transient] : cases) {
    // The value is streamed on failure so that the failing case can be seen.
    EXPECT_EQ(is_transient_accept_error(std::error_code(value, std::system_category())), transient) << value;
  }
}

}  // namespace
}  // namespace plexa
