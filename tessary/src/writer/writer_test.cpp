#include "tessary/writer/writer.h"

#include "testing/io_stepping.h"

#include <sys/socket.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/error.hpp>
#include <asio/io_context.hpp>
#include <asio/local/connect_pair.hpp>
#include <gtest/gtest.h>

namespace tessary::writer {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Steps the io_context until `done` holds; gives up after a few seconds so a
// fault fails the test instead of hanging it.
using actor::testing::run_until;

Bytes pattern(std::size_t size, std::uint8_t seed) {
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(seed + i * 7);
  return bytes;
}

std::string text_of(const WriteError& error) {
  if (const auto* io = std::get_if<WriteError::Io>(&error.value)) return io->error.message();
  return "closed";
}

struct Fixture {
  asio::io_context io{1};
  std::shared_ptr<plexa::LocalSocket> ours = std::make_shared<plexa::LocalSocket>(io);
  plexa::LocalSocket peer{io};
  std::vector<std::string> lost;  // what the writer told of lost notifications, one entry each
  std::shared_ptr<Writer> writer;

  explicit Fixture(std::size_t owed_limit = OWED_LIMIT) {
    asio::local::connect_pair(*ours, peer);
    // A small send buffer forces large packets out in several partial writes.
    int size = 4096;
    ::setsockopt(ours->native_handle(), SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    writer = Writer::start(
        ours, [this](const WriteError& error, std::size_t count) { lost.insert(lost.end(), count, text_of(error)); },
        owed_limit);
  }

  // Writes a reply from a task of its own, as the connection does.
  void reply(Bytes bytes, std::vector<WriteResult>& results) {
    asio::co_spawn(
        io,
        [w = writer, bytes = std::move(bytes), &results]() mutable -> asio::awaitable<void> {
          results.push_back(co_await w->write_reply(std::move(bytes)));
        },
        asio::detached);
  }

  // Reads packets from the peer side until the socket ends.
  void read_all(std::vector<Bytes>& packets, bool& ended) {
    asio::co_spawn(
        io,
        [this, &packets, &ended]() -> asio::awaitable<void> {
          plexa::PacketReader reader;
          for (;;) {
            auto packet = co_await reader.read(peer);
            if (!packet) break;
            packets.push_back(std::move(*packet));
          }
          ended = true;
        },
        asio::detached);
  }
};

TEST(writer, replies_and_notifications_arrive_whole_and_in_order_with_held_ones_after_the_reply) {
  Fixture f;
  std::vector<WriteResult> results;
  // Large ones leave in pieces and keep the socket busy, so later packets
  // queue behind them.
  f.writer->queue_notification(pattern(300'000, 1));
  f.writer->queue_notification(pattern(17, 2));
  f.writer->hold_notifications();
  f.writer->queue_notification(pattern(200'000, 3));  // held: comes after the reply
  f.writer->queue_notification({});                   // an empty payload is a packet too
  f.reply(pattern(100'000, 4), results);
  f.io.poll();  // the reply is queued; nothing reads yet, so it cannot be written
  ASSERT_TRUE(results.empty());
  f.writer->queue_notification(pattern(5, 5));
  f.writer->hold_notifications();
  f.writer->queue_notification(pattern(9, 6));
  f.writer->release_held();  // a request that got no reply

  std::vector<Bytes> received;
  bool ended = false;
  f.read_all(received, ended);
  ASSERT_TRUE(run_until(f.io, [&] { return received.size() == 7; })) << received.size();
  const std::vector<Bytes> expected = {pattern(300'000, 1), pattern(17, 2), pattern(100'000, 4),
                                       pattern(200'000, 3), Bytes{},        pattern(5, 5),
                                       pattern(9, 6)};
  EXPECT_EQ(received, expected);
  ASSERT_TRUE(run_until(f.io, [&] { return results.size() == 1; }));
  EXPECT_TRUE(results[0].has_value());
  EXPECT_EQ(f.writer->owed(), 0u);
  EXPECT_TRUE(f.lost.empty());
}

TEST(writer, a_reply_the_socket_takes_at_once_is_written_without_waiting) {
  Fixture f;
  std::optional<WriteResult> result;
  auto task = [&]() -> asio::awaitable<void> { result = co_await f.writer->write_reply(pattern(100, 1)); };
  asio::co_spawn(f.io, task(), asio::detached);
  // One turn: the task starts, writes, and is done within it.
  f.io.run_one();
  ASSERT_TRUE(result.has_value());
  EXPECT_TRUE(result->has_value());
}

TEST(writer, a_failed_write_is_reported_for_each_packet_and_the_writer_stays_in_service) {
  Fixture f;
  f.peer.close();
  std::vector<WriteResult> results;
  f.writer->queue_notification(pattern(100'000, 1));
  f.writer->queue_notification(pattern(10, 2));
  f.reply(pattern(10, 3), results);
  ASSERT_TRUE(run_until(f.io, [&] { return results.size() == 1; }));
  ASSERT_FALSE(results[0].has_value());
  EXPECT_TRUE(results[0].error() == WriteError::failed(asio::error::broken_pipe)) << text_of(results[0].error());
  EXPECT_EQ(f.lost, (std::vector<std::string>(2, "Broken pipe")));

  f.writer->queue_notification(pattern(10, 4));
  EXPECT_EQ(f.lost.size(), 3u);
  EXPECT_FALSE(f.writer->closed());
  EXPECT_EQ(f.writer->owed(), 0u);
}

TEST(writer, cuts_off_a_client_that_owes_more_than_the_limit_and_releases_its_backlog) {
  constexpr std::size_t LIMIT = 64 * 1024;
  Fixture f(LIMIT);
  std::vector<WriteResult> results;
  testing::internal::CaptureStderr();
  // The peer never reads: the socket fills, then the backlog grows.
  std::size_t queued = 0;
  while (!f.writer->closed() && queued < 10 * LIMIT) {
    f.writer->queue_notification(pattern(1000, 1));
    queued += 1008;
    if (queued == 20 * 1008) f.reply(pattern(1000, 2), results);
    f.io.poll();
  }
  ASSERT_TRUE(run_until(f.io, [&] { return results.size() == 1; }));
  const std::string log = testing::internal::GetCapturedStderr();

  EXPECT_TRUE(f.writer->closed());
  EXPECT_EQ(f.writer->owed(), 0u);
  ASSERT_FALSE(results[0].has_value());
  EXPECT_TRUE(results[0].error() == WriteError::closed()) << text_of(results[0].error());
  // One line for the backlog, naming what was left unread: more than the
  // limit, by less than one packet.
  const std::string prefix = "tessary::writer: ERROR - Closing a connection whose client left ";
  ASSERT_EQ(log.rfind(prefix, 0), 0u) << log;
  const std::size_t unread = std::stoul(log.substr(prefix.size()));
  EXPECT_GT(unread, LIMIT);
  EXPECT_LE(unread, LIMIT + 1008);
  EXPECT_NE(log.find("bytes unread (the limit is 65536 bytes)\n"), std::string::npos) << log;
  EXPECT_EQ(log.find('\n'), log.size() - 1) << log;
  EXPECT_TRUE(f.lost.empty());

  // The socket is closed: what the client already had is all it gets.
  std::vector<Bytes> received;
  bool ended = false;
  f.read_all(received, ended);
  ASSERT_TRUE(run_until(f.io, [&] { return ended; }));
  EXPECT_LT(received.size(), queued / 1008);
  for (const auto& packet : received) EXPECT_EQ(packet, pattern(1000, 1));
}

TEST(writer, closing_releases_the_queue_at_once_and_tells_each_lost_notification) {
  Fixture f;
  std::vector<WriteResult> results;
  // Enough that most of it waits in the writer.
  for (int i = 0; i < 40; ++i) f.writer->queue_notification(pattern(10'000, 1));
  ASSERT_GT(f.writer->owed(), 0u);
  const std::size_t waiting = f.lost.size();
  f.writer->close();
  EXPECT_EQ(f.writer->owed(), 0u);
  EXPECT_GT(f.lost.size(), waiting);
  for (const auto& text : f.lost) EXPECT_EQ(text, "closed");

  const std::size_t told = f.lost.size();
  f.writer->queue_notification(pattern(10, 2));
  EXPECT_EQ(f.lost.size(), told + 1);
  f.reply(pattern(10, 3), results);
  ASSERT_TRUE(run_until(f.io, [&] { return results.size() == 1; }));
  ASSERT_FALSE(results[0].has_value());
  EXPECT_TRUE(results[0].error() == WriteError::closed()) << text_of(results[0].error());

  std::vector<Bytes> received;
  bool ended = false;
  f.read_all(received, ended);
  ASSERT_TRUE(run_until(f.io, [&] { return ended; }));
  EXPECT_LT(received.size(), 40u);
}

}  // namespace
}  // namespace tessary::writer

namespace tessary::writer {
namespace {

// Writers of clients that read nothing, sharing one service-wide bound.
struct SharedFixture {
  asio::io_context io{1};
  std::shared_ptr<ServiceBacklog> service;
  std::vector<std::unique_ptr<plexa::LocalSocket>> peers;
  std::vector<std::shared_ptr<Writer>> writers;

  SharedFixture(std::size_t clients, std::size_t service_limit)
      : service(std::make_shared<ServiceBacklog>(service_limit)) {
    for (std::size_t i = 0; i < clients; ++i) {
      auto ours = std::make_shared<plexa::LocalSocket>(io);
      peers.push_back(std::make_unique<plexa::LocalSocket>(io));
      asio::local::connect_pair(*ours, *peers.back());
      writers.push_back(Writer::start(
          ours, [](const WriteError&, std::size_t) {}, OWED_LIMIT, service));
      // Held packets stay owed whatever the socket would take.
      writers.back()->hold_notifications();
    }
  }

  std::size_t sum_owed() const {
    std::size_t sum = 0;
    for (const auto& writer : writers) sum += writer ? writer->owed() : 0;
    return sum;
  }
};

TEST(service_backlog, past_its_limit_cuts_off_the_clients_owed_the_most_first_and_counts_every_byte) {
  constexpr std::size_t HEADER = plexa::PACKET_HEADER_SIZE;
  SharedFixture f(3, 1000);
  f.writers[0]->queue_notification(pattern(500, 1));
  f.writers[1]->queue_notification(pattern(200, 2));
  f.writers[2]->queue_notification(pattern(200, 3));
  EXPECT_EQ(f.service->owed(), 900 + 3 * HEADER);
  EXPECT_EQ(f.service->owed(), f.sum_owed());
  for (const auto& writer : f.writers) EXPECT_FALSE(writer->closed());

  // The second client's packet passes the bound; the first owes the most.
  f.writers[1]->queue_notification(pattern(150, 4));
  EXPECT_TRUE(f.writers[0]->closed());
  EXPECT_FALSE(f.writers[1]->closed());
  EXPECT_FALSE(f.writers[2]->closed());
  EXPECT_EQ(f.writers[0]->owed(), 0u);
  EXPECT_EQ(f.service->owed(), 550 + 3 * HEADER);
  EXPECT_EQ(f.service->owed(), f.sum_owed());

  // One packet far past the bound: everyone owed more than it is cut off
  // before it, and then its own writer too, as long as the sum stays over.
  f.writers[2]->queue_notification(pattern(900, 5));
  EXPECT_TRUE(f.writers[2]->closed());
  EXPECT_FALSE(f.writers[1]->closed()) << "once the largest is gone the sum is under the limit";
  EXPECT_EQ(f.service->owed(), f.sum_owed());
  EXPECT_EQ(f.service->owed(), 350 + 2 * HEADER);

  // A writer that goes takes its debt with it.
  f.writers[1].reset();
  EXPECT_EQ(f.service->owed(), 0u);

  // The cut-off clients read an end of input, not a stalled socket.
  for (std::size_t i : {0u, 2u}) {
    std::array<std::uint8_t, 16> buffer{};
    std::error_code error;
    f.peers[i]->non_blocking(true, error);
    f.peers[i]->read_some(asio::buffer(buffer), error);
    EXPECT_EQ(error, asio::error::eof) << i;
  }
}

TEST(service_backlog, counts_packets_clients_have_begun_and_cuts_off_the_one_holding_the_most) {
  SharedFixture f(3, 1000);
  f.writers[0]->queue_notification(pattern(300, 1));
  f.writers[1]->hold_received(400);
  f.writers[2]->hold_received(200);
  EXPECT_EQ(f.service->owed(), 900 + plexa::PACKET_HEADER_SIZE);
  for (const auto& writer : f.writers) EXPECT_FALSE(writer->closed());

  // The packet that grows past the bound is not the largest: the client
  // whose own begun packet is goes.
  f.writers[2]->hold_received(350);
  EXPECT_TRUE(f.writers[1]->closed());
  EXPECT_FALSE(f.writers[0]->closed());
  EXPECT_FALSE(f.writers[2]->closed());
  EXPECT_EQ(f.service->owed(), 650 + plexa::PACKET_HEADER_SIZE);
  // Its reader, failing on the closed socket, gives back nothing twice.
  f.writers[1]->hold_received(0);
  EXPECT_EQ(f.service->owed(), 650 + plexa::PACKET_HEADER_SIZE);

  // A finished packet is no longer held; a writer that goes takes its
  // reader's share with it.
  f.writers[2]->hold_received(0);
  EXPECT_EQ(f.service->owed(), 300 + plexa::PACKET_HEADER_SIZE);
  f.writers[0]->hold_received(100);
  f.writers[0].reset();
  EXPECT_EQ(f.service->owed(), 0u);

  std::array<std::uint8_t, 16> buffer{};
  std::error_code error;
  f.peers[1]->non_blocking(true, error);
  f.peers[1]->read_some(asio::buffer(buffer), error);
  EXPECT_EQ(error, asio::error::eof);
}

}  // namespace
}  // namespace tessary::writer
