/*
 * Turns a packet's bytes into the request's id and request, or into a ConnectionError. The error
 * is a decode failure, a payload that is no RequestEnvelope, or an envelope without a header. An
 * empty request is kept, for the caller to judge.
 */
#include "tessary/connection/v1/decoded_packet.h"

#include "proto/codec.h"

namespace tessary::connection::v1 {

DecodedPacket decode_packet(std::span<const std::uint8_t> bytes) {
  auto message = pb::tessary::decode_client_message(bytes);
  if (!message) return std::unexpected(ConnectionError{ConnectionError::Decode{std::move(message.error())}});
  auto* envelope = std::get_if<pb::tessary::RequestEnvelope>(&message->payload);
  if (envelope == nullptr) return std::unexpected(ConnectionError{ConnectionError::EmptyPayload{}});
  if (!envelope->header) return std::unexpected(ConnectionError{ConnectionError::EmptyHeader{}});
  return ClientRequest{std::move(envelope->header->id), std::move(envelope->request)};
}

}  // namespace tessary::connection::v1
