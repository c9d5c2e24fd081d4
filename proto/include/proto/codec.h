// Protocol Buffers wire codec for the messages of <proto/tessary.h>,
// <proto/pictory.h> and <proto/qk_data.h>. Every function is pure and may be
// called from any thread; encoding cannot fail, decoding returns a
// DecodeError instead of a partial message.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "proto/decode_error.h"
#include "proto/detail/decoder.h"
#include "proto/detail/encoder.h"
#include "proto/pictory.h"
#include "proto/qk_data.h"
#include "proto/tessary.h"

namespace proto {

// The number of bytes encode(message) produces.
template <class T>
std::size_t encoded_len(const T& message) {
  return detail::message_size(message);
}

// Encodes into a new vector allocated once at exactly the encoded length.
template <class T>
std::vector<std::uint8_t> encode(const T& message) {
  return detail::encode_message(message);
}

// Decodes a buffer that holds exactly one message (a whole packet payload).
template <class T>
std::expected<T, DecodeError> decode(std::span<const std::uint8_t> bytes) {
  return detail::decode_message<T>(bytes);
}

}  // namespace proto

namespace proto::tessary {

// Service side: decodes the payload of one client packet. The path of an
// error, when it has one, ends with ClientMessage.payload.
std::expected<ClientMessage, DecodeError> decode_client_message(std::span<const std::uint8_t> payload);

// Service side: the payload of one packet to a client. A message with no
// payload set encodes to no bytes.
std::vector<std::uint8_t> encode_server_message(const ServerMessage& message);

}  // namespace proto::tessary

namespace proto::pictory {

// Service side: the payload of one packet written to the child.
std::vector<std::uint8_t> encode_pictory_request(const Request& request);

// Service side: decodes one packet read from the child. The path of an error,
// when it has one, ends with ResponseEnvelope.result.
std::expected<ResponseEnvelope, DecodeError> decode_pictory_response(std::span<const std::uint8_t> payload);

// Child side: decodes one request packet (nesting budget 100).
std::expected<Request, DecodeError> decode_pictory_request(std::span<const std::uint8_t> payload);

// Child side: the payload of one reply packet.
std::vector<std::uint8_t> encode_pictory_response(const ResponseEnvelope& response);

}  // namespace proto::pictory
