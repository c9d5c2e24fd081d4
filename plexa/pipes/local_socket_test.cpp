/*
 * Tests LocalListener::bind against a name already held, stale sockets, foreign listeners and
 * files of other kinds, then accepting and connecting, peer credentials, removal of the socket and
 * lock files, and the sorting of accept errors. Asynchronous steps run as coroutines on one
 * io_context; run returns once they finish.
 */
#include "plexa/pipes/local_socket.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/error.hpp>
#include <asio/io_context.hpp>

#include <filesystem>
#include <functional>
#include <vector>
#include <fstream>
#include <optional>

#include "testing/temp_folder.h"

namespace plexa {
namespace {

// The sockets of all tests of the program lie in one private folder, removed
// with everything in it when the program ends.
std::string unique_name(std::string_view what) {
  // Static, so every test shares one folder, made on first use and removed at program exit.
  static const tessary::testing::TempFolder folder("plexa-test");
  // The process id is appended to the given word, so each test's name differs from the others' by
  // that word.
  return (folder / (std::string(what) + "_" + std::to_string(::getpid()) + ".sock")).string();
}

TEST(local_listener, refuses_a_name_that_is_already_held) {
  asio::io_context context;
  const std::string name = unique_name("held");
  // The first listener keeps its lock file locked as long as it lives.
  auto first = LocalListener::bind(context.get_executor(), name);
  ASSERT_TRUE(first.has_value()) << first.error().message();
  auto second = LocalListener::bind(context.get_executor(), name);
  ASSERT_FALSE(second.has_value());
  // The second bind fails while taking the lock, before any bind of the socket, and reports
  // address_in_use.
  EXPECT_EQ(second.error(), asio::error::address_in_use);
}

TEST(local_listener, accepts_a_peer_and_knows_its_credentials) {
  asio::io_context context;
  const std::string name = unique_name("accept");
  auto listener = LocalListener::bind(context.get_executor(), name);
  ASSERT_TRUE(listener.has_value());

  std::optional<std::expected<LocalSocket, std::error_code>> accepted, connected;
  asio::co_spawn(
      context, [&]() -> asio::awaitable<void> { accepted = co_await listener->accept(); }, asio::detached);
  asio::co_spawn(
      context, [&]() -> asio::awaitable<void> { connected = co_await connect_local(context.get_executor(), name); },
      asio::detached);
  // Accept and connect run concurrently on this context; run returns when both coroutines have
  // ended.
  context.run();

  ASSERT_TRUE(accepted.has_value() && accepted->has_value());
  ASSERT_TRUE(connected.has_value() && connected->has_value());
  auto credentials = peer_credentials(**accepted);
  ASSERT_TRUE(credentials.has_value());
  EXPECT_EQ(credentials->uid, ::geteuid());
  // The peer is this very process, so its pid and uid are ours.
  EXPECT_EQ(credentials->pid, ::getpid());
  EXPECT_TRUE(is_same_user(*credentials));
  // A uid one above ours is not the same user.
  EXPECT_FALSE(is_same_user(PeerCredentials{credentials->pid, ::geteuid() + 1, credentials->gid}));
}

TEST(local_listener, replaces_a_socket_file_nothing_answers_on) {
  asio::io_context context;
  const std::string name = unique_name("stale");
  {
    // A socket bound and closed without unlinking, as a killed service leaves it.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    auto endpoint = socket_endpoint(name);
    ASSERT_TRUE(endpoint.has_value());
    // No lock file exists for this socket, so only the leftover socket file blocks the name.
    ASSERT_EQ(::bind(fd, endpoint->data(), static_cast<socklen_t>(endpoint->size())), 0);
    ::close(fd);
  }
  ASSERT_TRUE(std::filesystem::exists(name));
  // bind meets address_in_use, sees a socket file by lstat, finds nothing answering on it, unlinks
  // it and binds again.
  auto listener = LocalListener::bind(context.get_executor(), name);
  ASSERT_TRUE(listener.has_value()) << listener.error().message();

  std::optional<std::expected<LocalSocket, std::error_code>> connected;
  asio::co_spawn(
      context, [&]() -> asio::awaitable<void> { connected = co_await connect_local(context.get_executor(), name); },
      asio::detached);
  context.run();
  ASSERT_TRUE(connected.has_value());
  // Connecting succeeds only because the replacement listener now listens on the path.
  EXPECT_TRUE(connected->has_value());
}

TEST(local_listener, never_replaces_a_socket_someone_answers_on) {
  // A listener that does not take the lock, bound the ordinary way.
  asio::io_context context;
  const std::string name = unique_name("foreign");
  auto endpoint = socket_endpoint(name);
  ASSERT_TRUE(endpoint.has_value());
  // This acceptor binds and listens at once, so a connect on the path is answered.
  asio::local::stream_protocol::acceptor foreign(context, *endpoint);
  auto listener = LocalListener::bind(context.get_executor(), name);
  ASSERT_FALSE(listener.has_value());
  // Because someone answers, bind returns the address_in_use it got and leaves the file, as the
  // next line checks.
  EXPECT_EQ(listener.error(), asio::error::address_in_use);
  EXPECT_TRUE(std::filesystem::exists(name));
}

// Every case puts something other than a socket at the path. The check uses lstat, so a link
// counts as not a socket even when it points to one.
TEST(local_listener, leaves_any_file_at_the_path_that_is_not_a_socket_and_fails_saying_it_exists) {
  struct Case {
    std::string_view what;
    std::function<void(const std::string&)> make;
  };
  const std::vector<Case> cases{
      {"regular file", [](const std::string& path) { std::ofstream(path) << "someone's notes"; }},
      {"folder", [](const std::string& path) { std::filesystem::create_directory(path); }},
      {"link to a stale socket",
       [](const std::string& path) {
    const std::string target = path + ".target";
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    auto endpoint = socket_endpoint(target);
    ASSERT_TRUE(endpoint.has_value());
    ASSERT_EQ(::bind(fd, endpoint->data(), static_cast<socklen_t>(endpoint->size())), 0);
    ::close(fd);
    // The link's target is a real socket file nothing listens on; only the link stands at the
    // tested path.
    std::filesystem::create_symlink(target, path);
       }},
      {"dangling link", [](const std::string& path) { std::filesystem::create_symlink(path + ".nowhere", path); }},
      };
  asio::io_context context;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The case's index in the vector, found from the pointer difference, gives each case its own
    // name.
    const std::string name = unique_name("occupied_" + std::to_string(&c - cases.data()));
    c.make(name);
    // symlink_status does not follow links, so a link is compared as a link and not as its target.
    const auto before = std::filesystem::symlink_status(name).type();
    auto listener = LocalListener::bind(context.get_executor(), name);
    ASSERT_FALSE(listener.has_value());
    EXPECT_EQ(listener.error(), std::errc::file_exists) << listener.error().message();
    EXPECT_EQ(std::filesystem::symlink_status(name).type(), before) << "the file must stay as it was";
  }
}

TEST(local_listener, refuses_a_path_too_long_for_a_socket_address) {
  asio::io_context context;
  // 125 bytes do not fit sun_path, so socket_endpoint refuses the path before any lock file is
  // made in /tmp.
  auto listener = LocalListener::bind(context.get_executor(), "/tmp/" + std::string(120, 'x'));
  ASSERT_FALSE(listener.has_value());
  EXPECT_EQ(listener.error(), std::errc::filename_too_long);
}

TEST(local_listener, frees_its_name_when_dropped) {
  asio::io_context context;
  const std::string name = unique_name("freed");
  {
    // Leaving the scope destroys the listener, whose SocketFile removes the socket and lock files.
    auto listener = LocalListener::bind(context.get_executor(), name);
    ASSERT_TRUE(listener.has_value());
  }
  std::optional<std::expected<LocalSocket, std::error_code>> connected;
  asio::co_spawn(
      context, [&]() -> asio::awaitable<void> { connected = co_await connect_local(context.get_executor(), name); },
      asio::detached);
  context.run();
  ASSERT_TRUE(connected.has_value());
  ASSERT_FALSE(connected->has_value());
  // No file is left at the path, so connect fails with ENOENT rather than with a refused
  // connection.
  EXPECT_EQ(connected->error().value(), ENOENT);
  EXPECT_FALSE(std::filesystem::exists(name));
  // A fresh bind then takes the name with no leftovers in its way.
  EXPECT_TRUE(LocalListener::bind(context.get_executor(), name).has_value());
}

TEST(socket_file, removes_only_the_file_it_bound) {
  asio::io_context context;
  const std::string name = unique_name("removal");
  auto bound = LocalListener::bind(context.get_executor(), name);
  ASSERT_TRUE(bound.has_value());
  // file() gives the SocketFile shared with the listener, so remove() can run while the listener
  // lives on.
  std::optional<LocalListener> listener(std::move(*bound));
  auto file = listener->file();
  // Someone put another file in its place: it is not ours to remove.
  std::filesystem::remove(name);
  { std::ofstream other(name); }
  auto again = LocalListener::bind(context.get_executor(), name);
  // The lock file is still there and locked by the first listener, so this bind fails at the lock.
  ASSERT_FALSE(again.has_value()) << "the first listener holds the lock";
  file->remove();
  EXPECT_TRUE(std::filesystem::exists(name));
  std::filesystem::remove(name);

  // Removed means the name is free, although the object lives on until the
  // process ends; the lock file went while still locked.
  EXPECT_FALSE(std::filesystem::exists(name + ".lock"));
  again = LocalListener::bind(context.get_executor(), name);
  ASSERT_TRUE(again.has_value()) << again.error().message();
  // The new listener made and locked a new lock file, since the old one was unlinked.
  EXPECT_TRUE(std::filesystem::exists(name + ".lock"));
  // Its socket is the one it bound, so remove() unlinks it, then the lock file it still holds.
  again->file()->remove();
  EXPECT_FALSE(std::filesystem::exists(name));
  EXPECT_FALSE(std::filesystem::exists(name + ".lock"));
}

TEST(accept_errors, only_passing_conditions_let_accepting_go_on) {
  struct Case {
    int value;
    bool transient;
    bool exhaustion;
  };
  // Each case gives the expected answer of both predicates; EBADF and EINVAL are neither transient
  // nor exhaustion.
  const Case cases[] = {
      {ECONNABORTED, true, false}, {EINTR, true, false},   {EAGAIN, true, false},  {EPROTO, true, false},
      {EMFILE, false, true},       {ENFILE, false, true},  {ENOBUFS, false, true}, {ENOMEM, false, true},
      {EBADF, false, false},       {EINVAL, false, false},
  };
  for (const auto& c : cases) {
    // The errno values are wrapped in system_category, one of the two categories the predicates
    // accept.
    const std::error_code error(c.value, std::system_category());
    EXPECT_EQ(is_transient_accept_error(error), c.transient) << c.value;
    EXPECT_EQ(is_exhaustion_accept_error(error), c.exhaustion) << c.value;
  }
}

}  // namespace
}  // namespace plexa
