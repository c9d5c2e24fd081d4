/*
 * Tests the forwarding of item notifications through a writer started on one end of a connected
 * local socket pair, whose other end, `peer`, stands for the client. One test reads a packet on
 * the peer and checks that it decodes to the same notification. Another closes the peer, and in
 * one case the writer as well, and checks that each of two lost notifications gets its own stderr
 * line. The third fills the socket so that notifications stay owed, and checks that closing the
 * writer logs them all in one line with their count.
 */
#include "tessary/connection/v1/connection.h"

#include "testing/io_stepping.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/local/connect_pair.hpp>
#include <gtest/gtest.h>
#include "proto/codec.h"

#include "plexa/pipes/packet.h"

namespace tessary::connection::v1 {
namespace {

// Steps the io_context until `done` holds, giving up after a few seconds.
using actor::testing::run_until;

proto::tessary::Item pending_item(std::string uuid) { return {std::move(uuid), proto::tessary::Item::Pending{}}; }

// Each test gets its own io_context, socket pair and writer. The writer reports losses through
// log_lost_notification, so stderr shows exactly what a connection would log.
struct Fixture {
  asio::io_context io{1};
  std::shared_ptr<plexa::LocalSocket> ours = std::make_shared<plexa::LocalSocket>(io);
  plexa::LocalSocket peer{io};
  std::shared_ptr<writer::Writer> writer;
  Fixture() {
    asio::local::connect_pair(*ours, peer);
    writer = writer::Writer::start(ours, log_lost_notification);
  }
};

TEST(notification, reaches_the_client_as_a_notification_packet) {
  Fixture f;
  std::optional<proto::tessary::ServerMessage> received;
  asio::co_spawn(
      f.io,
      [&]() -> asio::awaitable<void> {
        auto packet = co_await plexa::read_packet(f.peer);
        if (packet) received = proto::decode<proto::tessary::ServerMessage>(*packet).value();
      },
      asio::detached);
  handle_notification(*f.writer, pending_item("a"));
  // run_until steps the loop until the peer's detached read has decoded a packet.
  ASSERT_TRUE(run_until(f.io, [&] { return received.has_value(); }));
  EXPECT_EQ(*received, (proto::tessary::ServerMessage{proto::tessary::Notification{pending_item("a")}}));
}

TEST(notification, that_cannot_be_written_or_whose_writer_closed_is_logged_once_each_and_dropped) {
  const std::string prefix = "tessary::connection::v1::connection: ERROR - Error sending notification: ";
  // A client that has gone, and a connection that has stopped.
  const struct {
    bool writer_closed;
    std::string text;
  } cases[] = {
      {false, "I/O error: Broken pipe"},
      {true, "Actor communication error: Mailbox has closed"},
  };
  for (const auto& c : cases) {
    Fixture f;
    // With the peer closed, the write fails with the "Broken pipe" I/O error that the first case
    // expects.
    f.peer.close();
    if (c.writer_closed) f.writer->close();
    testing::internal::CaptureStderr();
    handle_notification(*f.writer, pending_item("b"));
    handle_notification(*f.writer, pending_item("c"));
    // poll runs only the handlers that are already ready, without blocking, so both write attempts
    // and their log lines finish before the capture ends.
    f.io.poll();
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(log, prefix + c.text + "\n" + prefix + c.text + "\n");
    // A failed write alone does not close the writer: closed() is true only in the case that
    // closed it explicitly.
    EXPECT_EQ(f.writer->closed(), c.writer_closed);
  }
}

TEST(notification, the_backlog_of_a_stopped_connection_is_logged_in_one_line_with_its_number) {
  Fixture f;
  // The peer reads nothing: after what the socket holds, the rest waits.
  const std::string big(20'000, 'u');
  for (int i = 0; i < 100; ++i) handle_notification(*f.writer, pending_item(big));
  ASSERT_GT(f.writer->owed(), 0u);
  // This is a lower estimate of how many notifications are still owed, dividing owed bytes by
  // big.size() + 16, which is 20,016. For example, 200,000 owed bytes give 9.
  const std::size_t waiting = f.writer->owed() / (big.size() + 16);
  testing::internal::CaptureStderr();
  f.writer->close();
  const std::string log = testing::internal::GetCapturedStderr();
  const std::string prefix =
      "tessary::connection::v1::connection: ERROR - Error sending notification: Actor communication error: Mailbox "
      "has closed (";
  ASSERT_EQ(log.rfind(prefix, 0), 0u) << log;
  // stoul reads the digits right after the prefix and stops at " notifications)".
  const std::size_t count = std::stoul(log.substr(prefix.size()));
  // The count must lie between the estimate of owed notifications and the 100 that were queued.
  EXPECT_GE(count, waiting);
  EXPECT_LE(count, 100u);
  EXPECT_EQ(log, prefix + std::to_string(count) + " notifications)\n");
}

}  // namespace
}  // namespace tessary::connection::v1
