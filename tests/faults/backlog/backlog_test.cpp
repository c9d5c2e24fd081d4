// Clients that owe the service what it wrote them: clients that close with
// notifications still queued, and clients that never read; and a reply too big
// for any reader. The real tessary
// and pictory; notifications come from a library of many references to one
// image, each touch of which renders it again and notifies every reference.
#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "backlog_support.h"
#include "proto/codec.h"
#include "testing/sample_records.h"
#include "testing/service_client.h"
#include "testing/tessary_process.h"

namespace tessary::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string CUT_OFF = "tessary::writer: ERROR - Closing a connection whose client left ";
const std::string STOPPED = "tessary::connection::v1::connection: INFO - Stopped serving connection";

bool has_media(const proto::tessary::Item& item) {
  return std::holds_alternative<proto::tessary::MediaDetails>(item.state);
}

class Backlog : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(service_.wait_for_log("!!!!!Started listening!!!!!")) << service_.log();
    const auto made = make_image(image());
    ASSERT_TRUE(made) << made.error();
  }

  fs::path image() const { return show_->assets() / "image.png"; }

  // A client that has exchanged versions with the service.
  std::unique_ptr<ServiceClient> connect() {
    auto client = std::make_unique<ServiceClient>(service_.socket_path());
    EXPECT_TRUE(client->handshake()) << service_.log();
    return client;
  }

  // Starts `client` on the show directory.
  void start(ServiceClient& client) {
    auto reply = client.call(proto::tessary::Start{std::nullopt, show_->root.string()});
    ASSERT_TRUE(reply && is_success(*reply));
  }

  // `count` references to the image, its snapshot rendered, and every
  // notification of the building read, so that the client's stream is quiet.
  void build_library(ServiceClient& client, int count) {
    constexpr int WINDOW = 64;
    int sent = 0, replied = 0;
    bool rendered = false;
    while (replied < count || !rendered) {
      while (sent < count && sent - replied < WINDOW) {
        ++sent;
        client.send("add", proto::tessary::AddMediaReference{db::testing::uuid_text_of(sent), image().string()});
      }
      auto message = client.receive();
      ASSERT_TRUE(message.has_value()) << service_.log();
      if (auto* reply = std::get_if<proto::tessary::ReplyEnvelope>(&message->payload)) {
        ASSERT_TRUE(is_success(*reply));
        ++replied;
      } else if (auto* notification = std::get_if<proto::tessary::Notification>(&message->payload)) {
        if (notification->item && has_media(*notification->item)) {
          rendered = true;
          rendered_item_ = *notification->item;
        }
      }
    }
    ASSERT_TRUE(client.call(proto::tessary::Ping{1}).has_value());
  }

  // Touches the image: one change, one rendering, one notification for each
  // reference.
  void touch() { ASSERT_EQ(::utimensat(AT_FDCWD, image().c_str(), nullptr, 0), 0); }

  // The uuids of the next `count` notifications, in the order they arrive;
  // all of them must carry media.
  std::vector<std::string> read_round(ServiceClient& client, std::size_t count) {
    std::vector<std::string> uuids;
    while (uuids.size() < count) {
      auto message = client.receive();
      if (!message) break;
      auto* notification = std::get_if<proto::tessary::Notification>(&message->payload);
      if (!notification || !notification->item) continue;
      EXPECT_TRUE(has_media(*notification->item));
      uuids.push_back(notification->item->uuid);
    }
    return uuids;
  }

  TessaryProcess service_;
  std::unique_ptr<ShowDirectory> show_ = std::make_unique<ShowDirectory>();
  // An item of the library built, with the image rendered: every reference's
  // item is as long, only its uuid differs.
  std::optional<proto::tessary::Item> rendered_item_;
};

TEST_F(Backlog, clients_that_close_with_notifications_queued_leave_no_descriptor_behind) {
  constexpr int REFERENCES = 1000;
  constexpr int QUITTERS = 40;
  ServiceClient reader(service_.socket_path());
  ASSERT_TRUE(reader.handshake());
  start(reader);
  build_library(reader, REFERENCES);
  const std::size_t baseline = open_descriptors(service_.pid());

  {
    std::vector<std::unique_ptr<ServiceClient>> quitters;
    for (int i = 0; i < QUITTERS; ++i) {
      quitters.push_back(connect());
      start(*quitters.back());
    }
    // Each round is more than a socket holds, so most of it waits in the
    // service for clients that never read it.
    for (int round = 0; round < 3; ++round) {
      touch();
      ASSERT_EQ(read_round(reader, REFERENCES).size(), static_cast<std::size_t>(REFERENCES)) << service_.log();
    }
    ASSERT_GT(open_descriptors(service_.pid()), baseline + QUITTERS - 1);
  }

  ASSERT_TRUE(service_.wait_for_log(STOPPED, QUITTERS, 60s)) << service_.log();
  // Their backlogs were dropped with the connections, and said so.
  EXPECT_NE(service_.log().find("Error sending notification: Actor communication error: Mailbox has closed ("),
            std::string::npos);
  // RocksDB may hold one file more or less than before; forty leaked sockets
  // would show.
  EXPECT_LE(open_descriptors(service_.pid()), baseline + 2);
  auto pong = reader.call(proto::tessary::Ping{42});
  ASSERT_TRUE(pong.has_value());
  EXPECT_TRUE(is_success(*pong));
}

TEST_F(Backlog, clients_that_never_read_are_cut_off_at_the_bound_while_a_reader_gets_every_notification_in_order) {
  constexpr int REFERENCES = 4000;
  constexpr int SILENT = 2;
  constexpr std::size_t BOUND = 64 * 1024 * 1024;
  // The library's listing must still fit in one packet, for the silent
  // clients' Start.
  ServiceClient reader(service_.socket_path());
  ASSERT_TRUE(reader.handshake());
  start(reader);
  build_library(reader, REFERENCES);
  const std::size_t baseline_rss = resident_bytes(service_.pid());

  std::vector<std::unique_ptr<ServiceClient>> silent;
  for (int i = 0; i < SILENT; ++i) {
    silent.push_back(connect());
    start(*silent.back());
  }
  std::vector<std::string> first_round;
  std::size_t rounds = 0;
  std::size_t round_bytes = 0;
  while (count_of(service_.log(), CUT_OFF) < SILENT) {
    const std::size_t before = reader.received_bytes();
    touch();
    auto round = read_round(reader, REFERENCES);
    ASSERT_EQ(round.size(), static_cast<std::size_t>(REFERENCES)) << service_.log();
    if (first_round.empty()) first_round = round;
    // Every round reaches the reader whole and in the same order.
    ASSERT_EQ(round, first_round) << "round " << rounds;
    ++rounds;
    // Payloads and their 8-byte headers: what a silent client is owed.
    round_bytes = reader.received_bytes() - before + 8 * REFERENCES;
    // A silent client owes every round it was sent; past the bound, it is
    // cut. Its log line may reach us a little after the round that cut it,
    // on a loaded machine after the next one too.
    if (rounds * round_bytes > BOUND + 2 * round_bytes) {
      ASSERT_TRUE(service_.wait_for_log(CUT_OFF, SILENT, 30s)) << "round " << rounds << "\n" << service_.log();
    } else {
      service_.wait_for_log(CUT_OFF, SILENT, 10ms);
    }
  }
  EXPECT_GT(rounds * round_bytes, BOUND);

  const std::string log = service_.log();
  for (auto at = log.find(CUT_OFF); at != std::string::npos; at = log.find(CUT_OFF, at + 1)) {
    const std::size_t unread = std::stoul(log.substr(at + CUT_OFF.size()));
    EXPECT_GT(unread, BOUND);
    const std::string rest = " bytes unread (the limit is 67108864 bytes)\n";
    EXPECT_EQ(log.compare(at + CUT_OFF.size() + std::to_string(unread).size(), rest.size(), rest), 0);
  }
  // The silent clients find their connections closed after what they could
  // have read.
  for (auto& client : silent) EXPECT_LT(client->read_to_end(), BOUND);
  ASSERT_TRUE(service_.wait_for_log(STOPPED, SILENT, 60s)) << service_.log();

#ifndef TESSARY_SANITIZED
  // Their backlogs, over 128 MiB together, are given back.
  EXPECT_LT(resident_bytes(service_.pid()), baseline_rss + 48 * 1024 * 1024)
      << "baseline " << baseline_rss << " after " << resident_bytes(service_.pid());
#else
  (void)baseline_rss;
#endif
  auto pong = reader.call(proto::tessary::Ping{7});
  ASSERT_TRUE(pong.has_value());
  EXPECT_TRUE(is_success(*pong));
}

// A reply no reader would accept is never sent: a library whose listing
// passes the packet limit answers Start with an error reply instead.
TEST_F(Backlog, a_reply_above_the_packet_limit_is_answered_with_an_error_and_logged) {
  constexpr int REFERENCES = 5200;
  ServiceClient builder(service_.socket_path());
  ASSERT_TRUE(builder.handshake());
  start(builder);
  build_library(builder, REFERENCES);

  ServiceClient client(service_.socket_path());
  ASSERT_TRUE(client.handshake());
  // call() takes only the reply that echoes its request's id.
  auto reply = client.call(proto::tessary::Start{std::nullopt, show_->root.string()});
  ASSERT_TRUE(reply.has_value());
  const auto* error = std::get_if<proto::tessary::ErrorReply>(&reply->result);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->code, 500);
  // The listing stops once its items pass the limit, so the size is a lower
  // bound: above the limit, at least the references' uuids and tags, and at
  // most the items of every reference, which the reply would have carried.
  const std::string prefix = "Reply of at least ";
  const std::string suffix = " bytes exceeds the packet limit of 1048576 bytes";
  ASSERT_EQ(error->message.rfind(prefix, 0), 0u) << error->message;
  const std::size_t size = std::stoul(error->message.substr(prefix.size()));
  EXPECT_GT(size, 1048576u);
  EXPECT_GE(size, std::size_t{REFERENCES} * (2 + 2 + 36 + 2));
  ASSERT_TRUE(rendered_item_.has_value());
  const std::size_t every_item = REFERENCES * proto::encoded_len(proto::tessary::ItemList{{*rendered_item_}});
  EXPECT_LE(size, every_item);
  EXPECT_EQ(error->message, prefix + std::to_string(size) + suffix);
  EXPECT_TRUE(service_.wait_for_log("tessary::connection::v1::connection: ERROR - " + error->message))
      << service_.log();
  // The connection is not bound and goes on: a request other than Start is
  // refused as the first request.
  auto ping = client.call(proto::tessary::Ping{3});
  ASSERT_TRUE(ping.has_value());
  const auto* refused = std::get_if<proto::tessary::ErrorReply>(&ping->result);
  ASSERT_NE(refused, nullptr);
  EXPECT_EQ(refused->message, "Invalid request: First request must be SelectShowDirectory");

  // A bound connection's replies below the limit are unaffected.
  auto pong = builder.call(proto::tessary::Ping{4});
  ASSERT_TRUE(pong.has_value());
  EXPECT_TRUE(is_success(*pong));
}

}  // namespace
}  // namespace tessary::testing
