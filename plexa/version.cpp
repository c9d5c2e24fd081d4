/*
 * Converts the 8-byte version handshake packet to and from a command plus a version, and formats
 * versions, commands and handshake errors for logs. Bytes 0 to 4 hold a five-letter command code,
 * and bytes 5, 6 and 7 hold the major, minor and patch numbers. The enum value of a command is its
 * index in COMMAND_CODES.
 */
#include "plexa/version.h"

#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace plexa {
namespace {

// The order must follow VersionCommand's values, since command_code and parse_version_packet both
// convert between the two by index.
constexpr std::array<CommandCode, 3> COMMAND_CODES{{
    {'t', 'q', 'v', 'e', 'r'},
    {'t', 'q', 'v', 'a', 'c'},
    {'t', 'q', 'v', 'n', 'a'},
}};

// Bytes print as decimal numbers, so "tqver" gives [116, 113, 118, 101, 114].
std::string byte_list(std::span<const std::uint8_t> bytes) { return fmt::format("[{}]", fmt::join(bytes, ", ")); }

}  // namespace

// at throws std::out_of_range for a value past the third entry.
const CommandCode& command_code(VersionCommand command) { return COMMAND_CODES.at(static_cast<std::size_t>(command)); }

std::expected<VersionMessage, VersionReadError> parse_version_packet(const VersionPacket& bytes) {
  CommandCode code{};
  std::copy_n(bytes.begin(), code.size(), code.begin());
  for (std::size_t i = 0; i < COMMAND_CODES.size(); ++i) {
    // Codes compare byte for byte, so "TQVER", or a code that differs only in its last letter, is
    // unknown.
    if (code == COMMAND_CODES[i]) {
      return VersionMessage{static_cast<VersionCommand>(i), Version{bytes[5], bytes[6], bytes[7]}};
    }
  }
  // The code is kept so that the error text can show its bytes.
  return std::unexpected(VersionReadError::unknown_command(code));
}

VersionPacket encode_version_packet(VersionCommand command, Version version) {
  VersionPacket bytes{};
  const CommandCode& code = command_code(command);
  std::copy(code.begin(), code.end(), bytes.begin());
  bytes[5] = version.major;
  bytes[6] = version.minor;
  bytes[7] = version.patch;
  return bytes;
}

std::string to_string(Version version) {
  // The doubled braces print literal ones: {1, 0, 3} gives "Version { 1.0.3 }".
  return fmt::format("Version {{ {}.{}.{} }}", version.major, version.minor, version.patch);
}

std::string to_string(VersionCommand command) {
  const CommandCode& code = command_code(command);
  const std::string_view ascii(reinterpret_cast<const char*>(code.data()), code.size());
  switch (command) {
    case VersionCommand::Ver: return fmt::format("Ver ({}: {})", ascii, byte_list(code));
    case VersionCommand::VerAck: return fmt::format("VerAck ({}: {})", ascii, byte_list(code));
    case VersionCommand::VerNack: return fmt::format("VerNack ({}: {})", ascii, byte_list(code));
  }
  return {};
}

std::string to_string(const VersionReadError& error) {
  struct Text {
    std::string operator()(const VersionReadError::Io& e) const {
      return fmt::format("IO error: {}", e.error.message());
    }
    std::string operator()(const VersionReadError::UnknownCommand& e) const {
      return fmt::format("Invalid command: {}", byte_list(e.code));
    }
  };
  return std::visit(Text{}, error.value);
}

std::string to_string(const HandshakeError& error) {
  struct Text {
    std::string operator()(const HandshakeError::Read& e) const {
      return fmt::format("Version error: {}", to_string(e.error));
    }
    std::string operator()(const HandshakeError::UnexpectedCommand& e) const {
      return fmt::format("Invalid command {}, expected VER ('tqver') command {}", to_string(e.command),
                         to_string(e.version));
    }
    std::string operator()(const HandshakeError::InvalidVersion& e) const {
      return fmt::format("Invalid version {}, latest available {}", to_string(e.client), to_string(e.latest));
    }
  };
  return std::visit(Text{}, error.value);
}

}  // namespace plexa
