/*
 * Tests the version handshake. It covers parsing and the rejection of near-miss codes, and the log
 * text of versions, commands and handshake errors. Over a connected socket pair it checks that
 * read_version takes exactly eight bytes and reports end of stream before it judges a short
 * packet, and that write_version sends the expected bytes.
 */
#include "plexa/version.h"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/local/connect_pair.hpp>
#include <asio/local/stream_protocol.hpp>

#include <optional>

#include "plexa/pipes/packet.h"

namespace plexa {
namespace {

using Socket = asio::local::stream_protocol::socket;

// Lays out a packet by hand, with the code from byte 0 and the version in bytes 5 to 7, so the
// parser is tested against bytes that encode_version_packet did not produce.
VersionPacket packet(std::string_view code, std::uint8_t major, std::uint8_t minor, std::uint8_t patch) {
  VersionPacket bytes{};
  std::copy(code.begin(), code.end(), bytes.begin());
  bytes[5] = major;
  bytes[6] = minor;
  bytes[7] = patch;
  return bytes;
}

TEST(version_packet, judges_the_command_code_of_eight_bytes) {
  struct Case {
    VersionPacket bytes;
    std::expected<VersionMessage, std::string> expected;  // message or error text
  };
  // The rejected codes share four letters with a real code or differ from one only in case; each
  // error text lists the five code bytes in decimal.
  const Case cases[] = {
      {packet("tqver", 1, 0, 7), VersionMessage{VersionCommand::Ver, {1, 0, 7}}},
      {packet("tqvac", 1, 0, 0), VersionMessage{VersionCommand::VerAck, {1, 0, 0}}},
      {packet("tqvna", 255, 254, 253), VersionMessage{VersionCommand::VerNack, {255, 254, 253}}},
      {packet("tqvnr", 1, 0, 0), std::unexpected(std::string("Invalid command: [116, 113, 118, 110, 114]"))},
      {packet("tqvec", 1, 0, 0), std::unexpected(std::string("Invalid command: [116, 113, 118, 101, 99]"))},
      {packet("TQVER", 1, 0, 0), std::unexpected(std::string("Invalid command: [84, 81, 86, 69, 82]"))},
      {VersionPacket{}, std::unexpected(std::string("Invalid command: [0, 0, 0, 0, 0]"))},
  };
  for (const auto& c : cases) {
    const auto result = parse_version_packet(c.bytes);
    // A case that holds a message must parse to exactly that message; the others must fail as an
    // unknown command with the given text.
    if (c.expected) {
      ASSERT_TRUE(result.has_value()) << to_string(result.error());
      EXPECT_EQ(*result, *c.expected);
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_TRUE(std::holds_alternative<VersionReadError::UnknownCommand>(result.error().value));
      EXPECT_EQ(to_string(result.error()), c.expected.error());
    }
  }
}

TEST(version_text, reads_as_the_service_logs_it) {
  // SERVER_VERSION prints as 1.0.0. The IO case compares against the system's own message for end
  // of file rather than a fixed string.
  const std::pair<std::string, std::string> cases[] = {
      {to_string(SERVER_VERSION), "Version { 1.0.0 }"},
      {to_string(Version{2, 10, 255}), "Version { 2.10.255 }"},
      {to_string(VersionCommand::Ver), "Ver (tqver: [116, 113, 118, 101, 114])"},
      {to_string(VersionCommand::VerAck), "VerAck (tqvac: [116, 113, 118, 97, 99])"},
      {to_string(VersionCommand::VerNack), "VerNack (tqvna: [116, 113, 118, 110, 97])"},
      {to_string(HandshakeError::invalid_version({2, 0, 0}, SERVER_VERSION)),
       "Invalid version Version { 2.0.0 }, latest available Version { 1.0.0 }"},
      {to_string(HandshakeError::unexpected_command(VersionCommand::VerAck, {1, 0, 0})),
       "Invalid command VerAck (tqvac: [116, 113, 118, 97, 99]), expected VER ('tqver') command Version { 1.0.0 }"},
      {to_string(HandshakeError::from_read(VersionReadError::unknown_command({0, 0, 0, 0, 0}))),
       "Version error: Invalid command: [0, 0, 0, 0, 0]"},
      {to_string(HandshakeError::from_read(VersionReadError::from_io(asio::error::eof))),
       "Version error: IO error: " + std::error_code(asio::error::eof).message()},
  };
  for (const auto& [actual, expected] : cases) EXPECT_EQ(actual, expected);
}

TEST(version_reader, takes_exactly_the_handshake_and_leaves_the_first_packet_whole) {
  // A client that writes its handshake in two pieces with its first packet
  // directly behind them must not lose any byte of that packet.
  asio::io_context context;
  Socket service(context), client(context);
  // connect_pair gives two connected stream sockets in one process, so both sides of the handshake
  // run here.
  asio::local::connect_pair(service, client);

  const VersionPacket hello = encode_version_packet(VersionCommand::Ver, {1, 0, 3});
  // Only three of the eight handshake bytes go out first.
  asio::write(client, asio::buffer(hello.data(), 3));
  const std::vector<std::uint8_t> first_payload{10, 20, 30, 40, 50, 60, 70, 80, 90};
  // The other five follow in one write, with the header and nine payload bytes of the first packet
  // directly behind them.
  std::vector<std::uint8_t> rest(hello.begin() + 3, hello.end());
  const auto header = encode_packet_header(first_payload.size());
  rest.insert(rest.end(), header.begin(), header.end());
  rest.insert(rest.end(), first_payload.begin(), first_payload.end());

  std::optional<std::expected<VersionMessage, VersionReadError>> version;
  std::optional<std::expected<std::vector<std::uint8_t>, PacketError>> packet;
  asio::co_spawn(
      context,
      [&]() -> asio::awaitable<void> {
        version = co_await read_version(service);
        packet = co_await read_packet(service);
      },
      asio::detached);
  // poll runs whatever is ready without blocking; after three bytes read_version must still be
  // waiting.
  context.poll();
  EXPECT_FALSE(version.has_value()) << "three bytes are not a handshake";
  asio::write(client, asio::buffer(rest));
  // Once the rest is written, run drives read_version and read_packet to completion.
  context.run();

  ASSERT_TRUE(version.has_value() && version->has_value());
  EXPECT_EQ(**version, (VersionMessage{VersionCommand::Ver, {1, 0, 3}}));
  ASSERT_TRUE(packet.has_value() && packet->has_value());
  // A whole payload shows that read_version consumed no byte beyond the eighth.
  EXPECT_EQ(**packet, first_payload);
}

TEST(version_reader, judges_the_code_only_when_all_eight_bytes_are_in) {
  asio::io_context context;
  Socket service(context), client(context);
  asio::local::connect_pair(service, client);
  // Six bytes go out, an invalid code and one version byte, and then the send side is shut down.
  asio::write(client, asio::buffer(std::string_view("xxxxx\x01")));
  client.shutdown(Socket::shutdown_send);

  std::optional<std::expected<VersionMessage, VersionReadError>> version;
  asio::co_spawn(
      context, [&]() -> asio::awaitable<void> { version = co_await read_version(service); }, asio::detached);
  context.run();
  ASSERT_TRUE(version.has_value());
  ASSERT_FALSE(version->has_value());
  // End of stream is reported instead of an unknown command, so the code is never judged on a
  // short read.
  EXPECT_TRUE(version->error() == VersionReadError::from_io(asio::error::eof)) << to_string(version->error());
}

TEST(version_writer, emits_the_eight_bytes_of_the_answer) {
  asio::io_context context;
  Socket service(context), client(context);
  asio::local::connect_pair(service, client);
  std::optional<std::expected<void, VersionReadError>> written;
  asio::co_spawn(
      context,
      [&]() -> asio::awaitable<void> {
        // SERVER_VERSION is 1.0.0, hence the three bytes 1, 0, 0 after "tqvac".
        written = co_await write_version(service, VersionCommand::VerAck, SERVER_VERSION);
      },
      asio::detached);
  context.run();
  ASSERT_TRUE(written.has_value() && written->has_value());
  std::array<char, 8> received{};
  // A blocking read is fine here, since the coroutine wrote all eight bytes before run returned.
  asio::read(client, asio::buffer(received));
  EXPECT_EQ(std::string_view(received.data(), 8), std::string_view("tqvac\x01\x00\x00", 8));
}

}  // namespace
}  // namespace plexa
