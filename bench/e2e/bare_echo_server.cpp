// The floor the service's request path is measured against: a bare Asio
// server on one thread with the same handshake answer and packet framing,
// which sends every packet straight back. Usage: bare_echo_server SOCKET_PATH
// (a socket file, as the service uses).
#include <cstdio>
#include <string>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/read.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include "plexa/pipes/local_socket.h"
#include "plexa/pipes/packet.h"

namespace {

asio::awaitable<void> echo(plexa::LocalSocket socket) {
  std::uint8_t hello[8];
  auto [error, read] =
      co_await asio::async_read(socket, asio::buffer(hello), asio::experimental::as_tuple(asio::use_awaitable));
  if (error) co_return;
  const std::uint8_t accepted[8] = {'t', 'q', 'v', 'a', 'c', 1, 0, 0};
  co_await asio::async_write(socket, asio::buffer(accepted), asio::experimental::as_tuple(asio::use_awaitable));
  for (;;) {
    auto packet = co_await plexa::read_packet(socket);
    if (!packet) co_return;
    auto written = co_await plexa::write_packet(socket, *packet);
    if (!written) co_return;
  }
}

asio::awaitable<void> serve(plexa::LocalListener listener) {
  for (;;) {
    auto socket = co_await listener.accept();
    if (!socket) co_return;
    asio::co_spawn(socket->get_executor(), echo(std::move(*socket)), asio::detached);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s SOCKET_PATH\n", argv[0]);
    return 2;
  }
  asio::io_context io(1);
  auto listener = plexa::LocalListener::bind(io.get_executor(), argv[1]);
  if (!listener) {
    std::fprintf(stderr, "cannot listen: %s\n", listener.error().message().c_str());
    return 1;
  }
  asio::co_spawn(io, serve(std::move(*listener)), asio::detached);
  io.run();
}
