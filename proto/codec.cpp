// The top-level entry points, instantiated once here so that callers do not
// compile the codec templates themselves.
#include "proto/codec.h"

namespace proto::tessary {

std::expected<ClientMessage, DecodeError> decode_client_message(std::span<const std::uint8_t> payload) {
  return proto::decode<ClientMessage>(payload);
}

std::vector<std::uint8_t> encode_server_message(const ServerMessage& message) { return proto::encode(message); }

}  // namespace proto::tessary

namespace proto::pictory {

std::vector<std::uint8_t> encode_pictory_request(const Request& request) { return proto::encode(request); }

std::expected<ResponseEnvelope, DecodeError> decode_pictory_response(std::span<const std::uint8_t> payload) {
  return proto::decode<ResponseEnvelope>(payload);
}

std::expected<Request, DecodeError> decode_pictory_request(std::span<const std::uint8_t> payload) {
  return proto::decode<Request>(payload);
}

std::vector<std::uint8_t> encode_pictory_response(const ResponseEnvelope& response) { return proto::encode(response); }

}  // namespace proto::pictory
