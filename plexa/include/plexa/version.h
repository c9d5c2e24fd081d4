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
#include <utility>
#include <variant>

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

struct VersionReadError {
  // The stream failed (asio::error::eof when it ended early).
  struct Io {
    std::error_code error;
    bool operator==(const Io&) const = default;
  };
  // The command code is none of the three: the 5 bytes as received.
  struct UnknownCommand {
    CommandCode code{};
    bool operator==(const UnknownCommand&) const = default;
  };

  std::variant<Io, UnknownCommand> value;

  static VersionReadError from_io(std::error_code ec) { return {Io{ec}}; }
  static VersionReadError unknown_command(const CommandCode& received) { return {UnknownCommand{received}}; }

  bool operator==(const VersionReadError&) const = default;
};

struct HandshakeError {
  // The client's version packet could not be read, or the answer written.
  struct Read {
    VersionReadError error;
    bool operator==(const Read&) const = default;
  };
  // The client began with another command than VER: the command and version received.
  struct UnexpectedCommand {
    VersionCommand command = VersionCommand::Ver;
    Version version;
    bool operator==(const UnexpectedCommand&) const = default;
  };
  // The client asked for a version this server does not speak.
  struct InvalidVersion {
    Version client;
    Version latest = SERVER_VERSION;
    bool operator==(const InvalidVersion&) const = default;
  };

  std::variant<Read, UnexpectedCommand, InvalidVersion> value;

  static HandshakeError from_read(VersionReadError error) { return {Read{std::move(error)}}; }
  // A failed answer is a Read failure too, carrying the I/O error.
  static HandshakeError from_write(VersionReadError error) { return {Read{std::move(error)}}; }
  static HandshakeError unexpected_command(VersionCommand command, Version version) {
    return {UnexpectedCommand{command, version}};
  }
  static HandshakeError invalid_version(Version client, Version latest) { return {InvalidVersion{client, latest}}; }

  bool operator==(const HandshakeError&) const = default;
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
