// The 8-byte version handshake that opens every client connection: a 5-byte
// command code followed by major, minor and patch, with no length header.
//
// read_version/write_version are coroutines over any Asio async stream; the
// caller owns the stream and keeps it alive until the awaitable completes.
// read_version takes exactly 8 bytes from the stream, so whatever the peer
// sends behind its handshake stays in the stream for the packet reader.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <system_error>

#include <asio/awaitable.hpp>
#include <asio/buffer.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/read.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

namespace plexa {

enum class VersionCommand : std::uint8_t {
  Ver = 0,      // "tqver": the client opens and states its version
  VerAck = 1,   // "tqvac": the service accepts
  VerNack = 2,  // "tqvna": the service refuses
};

using CommandCode = std::array<std::uint8_t, 5>;

struct Version {
  std::uint8_t major = 0;
  std::uint8_t minor = 0;
  std::uint8_t patch = 0;
  friend bool operator==(const Version&, const Version&) = default;
};

inline constexpr Version SERVER_VERSION{1, 0, 0};
inline constexpr std::size_t VERSION_PACKET_SIZE = 8;
using VersionPacket = std::array<std::uint8_t, VERSION_PACKET_SIZE>;

const CommandCode& command_code(VersionCommand command);

enum class VersionReadErrorKind { Io, UnknownCommand };

struct VersionReadError {
  VersionReadErrorKind kind = VersionReadErrorKind::Io;
  std::error_code io;  // set for Io (asio::error::eof when the stream ended early)
  CommandCode code{};  // set for UnknownCommand: the 5 bytes as received

  static VersionReadError from_io(std::error_code ec) { return {VersionReadErrorKind::Io, ec, {}}; }
  static VersionReadError unknown_command(const CommandCode& received) {
    return {VersionReadErrorKind::UnknownCommand, {}, received};
  }
};

enum class HandshakeErrorKind { Read, UnexpectedCommand, InvalidVersion };

struct HandshakeError {
  HandshakeErrorKind kind = HandshakeErrorKind::Read;
  VersionReadError read;                         // Read
  VersionCommand command = VersionCommand::Ver;  // UnexpectedCommand
  Version version;                               // UnexpectedCommand: received; InvalidVersion: the client's
  Version latest = SERVER_VERSION;               // InvalidVersion

  static HandshakeError from_read(VersionReadError error) {
    return {HandshakeErrorKind::Read, std::move(error), {}, {}, {}};
  }
  static HandshakeError unexpected_command(VersionCommand command, Version version) {
    return {HandshakeErrorKind::UnexpectedCommand, {}, command, version, {}};
  }
  static HandshakeError invalid_version(Version client, Version latest) {
    return {HandshakeErrorKind::InvalidVersion, {}, VersionCommand::Ver, client, latest};
  }
};

struct VersionMessage {
  VersionCommand command = VersionCommand::Ver;
  Version version;
  friend bool operator==(const VersionMessage&, const VersionMessage&) = default;
};

// Judges 8 received bytes: the command code must be one of the three.
std::expected<VersionMessage, VersionReadError> parse_version_packet(const VersionPacket& bytes);
VersionPacket encode_version_packet(VersionCommand command, Version version);

// "Version { 1.0.0 }"
std::string to_string(Version version);
// "Ver (tqver: [116, 113, 118, 101, 114])"
std::string to_string(VersionCommand command);
// "IO error: ..." or "Invalid command: [0, 0, 0, 0, 0]"
std::string to_string(const VersionReadError& error);
// "Version error: ...", "Invalid command ..., expected VER ('tqver') command ...",
// "Invalid version ..., latest available ..."
std::string to_string(const HandshakeError& error);

// Reads exactly the 8 handshake bytes (never more), then judges the code.
template <class Stream>
asio::awaitable<std::expected<VersionMessage, VersionReadError>> read_version(Stream& stream) {
  VersionPacket bytes{};
  auto [error, read] =
      co_await asio::async_read(stream, asio::buffer(bytes), asio::experimental::as_tuple(asio::use_awaitable));
  if (error) co_return std::unexpected(VersionReadError::from_io(error));
  co_return parse_version_packet(bytes);
}

// Writes one version packet as a single 8-byte write where the stream takes it.
template <class Stream>
asio::awaitable<std::expected<void, VersionReadError>> write_version(Stream& stream, VersionCommand command,
                                                                     Version version) {
  const VersionPacket bytes = encode_version_packet(command, version);
  auto [error, written] =
      co_await asio::async_write(stream, asio::buffer(bytes), asio::experimental::as_tuple(asio::use_awaitable));
  if (error) co_return std::unexpected(VersionReadError::from_io(error));
  co_return std::expected<void, VersionReadError>{};
}

}  // namespace plexa
