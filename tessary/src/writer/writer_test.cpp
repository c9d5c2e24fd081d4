#include "tessary/src/writer/writer.h"

#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/error.hpp>
#include <asio/io_context.hpp>
#include <asio/local/connect_pair.hpp>
#include <gtest/gtest.h>

#include "plexa/src/pipes/packet.h"

namespace tessary::writer {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Steps the io_context until `done` holds; gives up after a few seconds so a
// fault fails the test instead of hanging it.
bool run_until(asio::io_context& io, const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    if (io.stopped()) io.restart();
    io.run_one_for(std::chrono::milliseconds(50));
  }
  return true;
}

Bytes pattern(std::size_t size, std::uint8_t seed) {
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(seed + i * 7);
  return bytes;
}

struct Fixture {
  asio::io_context io{1};
  std::optional<actor::System> system{std::in_place, io};
  std::shared_ptr<plexa::LocalSocket> ours = std::make_shared<plexa::LocalSocket>(io);
  plexa::LocalSocket peer{io};

  Fixture() {
    asio::local::connect_pair(*ours, peer);
    // A small send buffer forces every large packet out in several partial writes.
    int size = 4096;
    ::setsockopt(ours->native_handle(), SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
  }

  // Sends from a task of its own, as connections and notification tasks do.
  void send(const actor::Recipient<WritePacket>& writer, Bytes bytes, std::vector<WritePacket::Result>& replies) {
    asio::co_spawn(
        io,
        [writer, bytes = std::move(bytes), &replies]() mutable -> asio::awaitable<void> {
          WritePacket packet{std::move(bytes)};
          auto reply = co_await writer.send(std::move(packet));
          replies.push_back(reply ? *reply : WritePacket::Result{std::unexpected(std::make_error_code(std::errc::io_error))});
        },
        asio::detached);
  }

  // Reads packets from the peer side until the socket ends.
  void read_all(std::vector<Bytes>& packets, bool& ended) {
    asio::co_spawn(
        io,
        [this, &packets, &ended]() -> asio::awaitable<void> {
          for (;;) {
            auto packet = co_await plexa::read_packet(peer);
            if (!packet) break;
            packets.push_back(std::move(*packet));
          }
          ended = true;
        },
        asio::detached);
  }
};

TEST(writer, packets_of_concurrent_senders_arrive_whole_and_in_the_order_they_were_sent) {
  Fixture f;
  std::vector<Bytes> sent;
  for (std::uint8_t i = 0; i < 6; ++i) sent.push_back(pattern(i % 2 ? 300'000 : 17 + i, i));
  sent.push_back({});  // an empty payload is a packet too
  std::vector<WritePacket::Result> replies;
  std::vector<Bytes> received;
  bool ended = false;
  {
    auto writer = start_writer(*f.system, std::move(f.ours)).recipient<WritePacket>();
    for (const auto& bytes : sent) f.send(writer, bytes, replies);
  }
  f.read_all(received, ended);

  ASSERT_TRUE(run_until(f.io, [&] { return ended; }));
  ASSERT_EQ(replies.size(), sent.size());
  for (const auto& reply : replies) EXPECT_TRUE(reply.has_value());
  // Every packet whole, none interleaved, and the socket closed once the last
  // handle went and the queue was written out.
  EXPECT_EQ(received, sent);
}

TEST(writer, a_failed_write_is_reported_and_the_writer_stays_in_service) {
  Fixture f;
  f.peer.close();
  auto address = start_writer(*f.system, std::move(f.ours));
  auto writer = address.recipient<WritePacket>();
  std::vector<WritePacket::Result> replies;
  f.send(writer, pattern(100'000, 1), replies);
  f.send(writer, pattern(10, 2), replies);

  ASSERT_TRUE(run_until(f.io, [&] { return replies.size() == 2; }));
  for (const auto& reply : replies) {
    ASSERT_FALSE(reply.has_value());
    EXPECT_EQ(reply.error(), asio::error::broken_pipe) << reply.error().message();
  }
  EXPECT_TRUE(address.connected());
}

}  // namespace
}  // namespace tessary::writer
