#include "version_exchange.h"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/local/connect_pair.hpp>

#include <optional>
#include <string>
#include <vector>

#include "plexa/pipes/packet.h"

namespace tessary {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

// Only the first 5 characters of `code` are copied, so `code` must hold at least 5; the three
// version bytes follow at offsets 5 to 7.
Bytes handshake(std::string_view code, std::uint8_t major, std::uint8_t minor, std::uint8_t patch) {
  Bytes bytes(8);
  std::copy_n(code.begin(), 5, bytes.begin());
  bytes[5] = major;
  bytes[6] = minor;
  bytes[7] = patch;
  return bytes;
}

// Frames the payload the way plexa::read_packet in the factory's reader expects, so the test can
// tell whether the exchange left the client's packet unread.
Bytes packet_of(const Bytes& payload) {
  const auto header = plexa::encode_packet_header(payload.size());
  Bytes bytes(header.begin(), header.end());
  bytes.insert(bytes.end(), payload.begin(), payload.end());
  return bytes;
}

Bytes concat(const Bytes& a, const Bytes& b) {
  Bytes all = a;
  all.insert(all.end(), b.begin(), b.end());
  return all;
}

TEST(version_judge, serves_only_version_one_zero) {
  struct Case {
    Bytes received;
    std::expected<VersionVerdict, std::string> expected;  // verdict or the logged error text
  };
  const Case cases[] = {
      {handshake("tqver", 1, 0, 0), VersionVerdict::Serve},
      {handshake("tqver", 1, 0, 7), VersionVerdict::Serve},
      {handshake("tqver", 1, 0, 255), VersionVerdict::Serve},
      {handshake("tqver", 1, 1, 0), VersionVerdict::Refuse},
      {handshake("tqver", 2, 0, 0), VersionVerdict::Refuse},
      {handshake("tqver", 0, 0, 0), VersionVerdict::Refuse},
      {handshake("tqvac", 1, 0, 0),
       std::unexpected(std::string("Invalid command VerAck (tqvac: [116, 113, 118, 97, 99]), expected VER "
                                   "('tqver') command Version { 1.0.0 }"))},
      {handshake("tqvna", 3, 2, 1),
       std::unexpected(std::string("Invalid command VerNack (tqvna: [116, 113, 118, 110, 97]), expected VER "
                                   "('tqver') command Version { 3.2.1 }"))},
      {handshake("tqvea", 1, 0, 0),
       std::unexpected(std::string("Version error: Invalid command: [116, 113, 118, 101, 97]"))},
  };
  // Parse failures such as the unknown code in the last case go through HandshakeError::from_read,
  // so parse errors and judge errors are both compared by their to_string text.
  for (const auto& c : cases) {
    plexa::VersionPacket packet{};
    std::copy(c.received.begin(), c.received.end(), packet.begin());
    auto parsed = plexa::parse_version_packet(packet);
    std::expected<VersionVerdict, plexa::HandshakeError> verdict =
        parsed ? judge_version(*parsed) : std::unexpected(plexa::HandshakeError::from_read(parsed.error()));
    // A case holding a verdict must succeed with it; a case holding text must fail with exactly
    // that text.
    if (c.expected) {
      ASSERT_TRUE(verdict.has_value()) << plexa::to_string(verdict.error());
      EXPECT_EQ(*verdict, *c.expected);
    } else {
      ASSERT_FALSE(verdict.has_value());
      EXPECT_EQ(plexa::to_string(verdict.error()), c.expected.error());
    }
  }
}

struct ExchangeCase {
  std::string name;
  std::vector<Bytes> chunks;          // what the client writes, the service running in between
  bool client_closes;                 // the client shuts its sending side after writing
  Bytes answer;                       // everything the client reads before the end of input
  std::optional<Bytes> first_packet;  // what the connection reads first, if one is created
};

TEST(version_exchange, answers_and_hands_over_without_losing_client_bytes) {
  // Version 1.0.7 is served because only major and minor are judged. The first case splits it
  // after 4 bytes, so the service must wait for the rest without swallowing the packet that
  // follows.
  const Bytes hello = handshake("tqver", 1, 0, 7);
  const Bytes first = bytes_of("first packet of the connection");
  const std::vector<ExchangeCase> cases = {
      {"handshake in two pieces with the first packet right behind",
       {Bytes(hello.begin(), hello.begin() + 4), concat(Bytes(hello.begin() + 4, hello.end()), packet_of(first))},
       false,
       bytes_of(std::string_view("tqvac\x01\x00\x00", 8)),
       first},
      {"handshake and packet in one write",
       {concat(hello, packet_of(first))},
       false,
       bytes_of(std::string_view("tqvac\x01\x00\x00", 8)),
       first},
      {"newer minor version is refused in full, then closed",
       {concat(handshake("tqver", 1, 1, 0), packet_of(first))},
       false,
       bytes_of(std::string_view("tqvna\x01\x00\x00", 8)),
       std::nullopt},
      {"newer major version is refused",
       {handshake("tqver", 2, 0, 0)},
       false,
       bytes_of(std::string_view("tqvna\x01\x00\x00", 8)),
       std::nullopt},
      {"VerAck first is closed without answer", {handshake("tqvac", 1, 0, 0)}, false, {}, std::nullopt},
      {"unknown code is closed without answer", {handshake("hello", 1, 0, 0)}, false, {}, std::nullopt},
      {"short handshake then end of input", {bytes_of("tqve")}, true, {}, std::nullopt},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh context, system and socket pair per case keeps one case's sockets and tasks out of
    // the next.
    asio::io_context context;
    actor::System system(context);
    plexa::LocalSocket service(context), client(context);
    asio::local::connect_pair(service, client);

    int handed_over = 0;
    std::optional<Bytes> first_packet;
    // The factory and its reader capture locals by reference; this holds only because
    // context.run() finishes within the same loop iteration.
    ConnectionFactory factory = [&](actor::System&, plexa::LocalSocket socket) {
      ++handed_over;
      asio::co_spawn(
          context,
          [&, socket = std::move(socket)]() mutable -> asio::awaitable<void> {
            auto packet = co_await plexa::read_packet(socket);
            if (packet) first_packet = std::move(*packet);
          },
          asio::detached);
    };
    // poll runs only ready handlers, so the exchange starts and blocks on its read before the
    // client writes anything.
    asio::co_spawn(context, exchange_version(system, std::move(service), factory), asio::detached);
    context.poll();
    for (const auto& chunk : c.chunks) {
      asio::write(client, asio::buffer(chunk));
      context.poll();
    }
    // Without this shutdown the short-handshake case would end only at the 10-second default
    // deadline rather than at end of input.
    if (c.client_closes) client.shutdown(plexa::LocalSocket::shutdown_send);
    // run returns once no work is left: the exchange has ended and any reader has finished and
    // dropped its socket.
    context.run();

    // 64 bytes is room to spare for the 8-byte answer; the read stops at end of input, which comes
    // when the service side's socket is destroyed.
    Bytes answer(64);
    std::error_code end;
    answer.resize(asio::read(client, asio::buffer(answer), end));
    EXPECT_EQ(end, asio::error::eof) << end.message();
    EXPECT_EQ(answer, c.answer);
    // A handover is expected exactly in the cases that expect a first packet, and never in refused
    // or malformed ones.
    EXPECT_EQ(handed_over, c.first_packet ? 1 : 0);
    EXPECT_EQ(first_packet, c.first_packet);
  }
}

}  // namespace
}  // namespace tessary
