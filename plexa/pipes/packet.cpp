/*
 * Turns packet failures into checks and text, and converts a payload length to and from its
 * little-endian header. A PacketError holds one of four kinds in a variant: an I/O error, an
 * announced length above PACKET_SIZE_LIMIT, a packet still incomplete at its deadline, or an end
 * of input inside a payload. inside_payload turns an end of file met while reading a payload into
 * that last kind, and is_end_of_input treats it and a plain end of file alike.
 */
#include "plexa/pipes/packet.h"

#include <asio/error.hpp>
#include <fmt/format.h>

namespace plexa {

bool PacketError::is_end_of_input() const {
  // A cut payload is still an end of input, so both kinds answer true here; only is_end_in_payload
  // tells them apart.
  if (is_end_in_payload()) return true;
  const auto* io = std::get_if<Io>(&value);
  return io && io->error == asio::error::eof;
}

PacketError inside_payload(PacketError error, std::uint64_t length) {
  const auto* io = std::get_if<PacketError::Io>(&error.value);
  // Only an end of file is rewritten, and it keeps the announced length; any other error, such as
  // a connection reset, passes through unchanged.
  if (io && io->error == asio::error::eof) return PacketError::end_in_payload(length);
  return error;
}

std::string to_string(const PacketError& error) {
  struct Text {
    std::string operator()(const PacketError::Io& e) const { return e.error.message(); }
    std::string operator()(const PacketError::TooBig& e) const {
      return fmt::format("Size is suspiciously big: {}. Limit is {} bytes", e.announced_length, PACKET_SIZE_LIMIT);
    }
    std::string operator()(const PacketError::Late& e) const {
      return fmt::format("Packet not complete {} ms after its first byte", e.deadline.count());
    }
    // It reads as the end of input it is: logs and replies have always shown
    // a cut packet so.
    std::string operator()(const PacketError::EndInPayload&) const {
      return asio::error::make_error_code(asio::error::eof).message();
    }
  };
  return std::visit(Text{}, error.value);
}

std::array<std::uint8_t, PACKET_HEADER_SIZE> encode_packet_header(std::uint64_t length) {
  std::array<std::uint8_t, PACKET_HEADER_SIZE> header{};
  for (std::size_t i = 0; i < header.size(); ++i) {
    // Byte i holds bits 8*i to 8*i+7, lowest first: 0x0102030405060708 encodes as 08 07 06 05 04
    // 03 02 01.
    header[i] = static_cast<std::uint8_t>(length >> (8 * i));
  }
  return header;
}

std::uint64_t decode_packet_header(std::span<const std::uint8_t, PACKET_HEADER_SIZE> header) {
  std::uint64_t length = 0;
  for (std::size_t i = 0; i < header.size(); ++i) {
    // Each byte is shifted back to its place and OR-ed in, so decoding an encoded header gives the
    // length back.
    length |= static_cast<std::uint64_t>(header[i]) << (8 * i);
  }
  return length;
}

}  // namespace plexa
