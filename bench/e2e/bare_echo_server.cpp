// The floors the service's request path is measured against: a bare Asio
// server on one thread with the same handshake answer and packet framing,
// which sends every packet straight back, and with --epoll the same echo on
// a bare epoll loop (one read takes what has arrived, one write answers every
// whole packet in it), the least CPU a Ping can cost.
// Usage: bare_echo_server [--epoll] SOCKET_PATH (a socket file, as the
// service uses).
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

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

const std::uint8_t ACCEPTED[8] = {'t', 'q', 'v', 'a', 'c', 1, 0, 0};

// One client of the epoll loop: what it has sent that is not yet a whole
// packet, and whether its handshake is done.
struct Peer {
  std::vector<std::uint8_t> held;
  bool greeted = false;
};

// Answers what `peer` holds: the handshake once, then every whole packet
// back in one write. False once the peer is to be closed.
bool answer(int fd, Peer& peer) {
  std::size_t used = 0;
  std::vector<std::uint8_t> reply;
  if (!peer.greeted) {
    if (peer.held.size() < 8) return true;
    reply.assign(ACCEPTED, ACCEPTED + 8);
    peer.greeted = true;
    used = 8;
  }
  while (peer.held.size() - used >= plexa::PACKET_HEADER_SIZE) {
    std::uint64_t length = 0;
    for (std::size_t i = 0; i < plexa::PACKET_HEADER_SIZE; ++i) {
      length |= std::uint64_t{peer.held[used + i]} << (8 * i);
    }
    if (length > plexa::PACKET_SIZE_LIMIT) return false;
    const std::size_t whole = plexa::PACKET_HEADER_SIZE + length;
    if (peer.held.size() - used < whole) break;
    reply.insert(reply.end(), peer.held.begin() + static_cast<std::ptrdiff_t>(used),
                 peer.held.begin() + static_cast<std::ptrdiff_t>(used + whole));
    used += whole;
  }
  peer.held.erase(peer.held.begin(), peer.held.begin() + static_cast<std::ptrdiff_t>(used));
  for (std::size_t sent = 0; sent < reply.size();) {
    const ssize_t wrote = ::write(fd, reply.data() + sent, reply.size() - sent);
    if (wrote <= 0) return false;
    sent += static_cast<std::size_t>(wrote);
  }
  return true;
}

int serve_epoll(const char* path) {
  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (std::strlen(path) >= sizeof address.sun_path) return 1;
  std::strcpy(address.sun_path, path);
  ::unlink(path);
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 64) != 0) {
    std::perror("cannot listen");
    return 1;
  }
  const int poller = ::epoll_create1(EPOLL_CLOEXEC);
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.fd = listener;
  ::epoll_ctl(poller, EPOLL_CTL_ADD, listener, &event);
  std::unordered_map<int, Peer> peers;
  std::vector<std::uint8_t> chunk(64 * 1024);
  epoll_event ready[64];
  for (;;) {
    const int count = ::epoll_wait(poller, ready, 64, -1);
    for (int i = 0; i < count; ++i) {
      const int fd = ready[i].data.fd;
      if (fd == listener) {
        const int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        event.events = EPOLLIN;
        event.data.fd = client;
        ::epoll_ctl(poller, EPOLL_CTL_ADD, client, &event);
        peers[client];
        continue;
      }
      Peer& peer = peers[fd];
      const ssize_t got = ::read(fd, chunk.data(), chunk.size());
      if (got > 0) peer.held.insert(peer.held.end(), chunk.begin(), chunk.begin() + got);
      if (got <= 0 || !answer(fd, peer)) {
        ::close(fd);
        peers.erase(fd);
      }
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--epoll") == 0) return serve_epoll(argv[2]);
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s [--epoll] SOCKET_PATH\n", argv[0]);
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
