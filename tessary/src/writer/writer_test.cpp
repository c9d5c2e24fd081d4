#include "tessary/writer/writer.h"

#include "testing/io_stepping.h"

#include <sys/socket.h>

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
