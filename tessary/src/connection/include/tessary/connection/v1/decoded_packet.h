// The decoded form of one client packet, as the connection hands it to the
// handler of its state: the request's header id and its optional request
// member, or the ConnectionError that made the packet unusable. Pure.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "proto/tessary.h"

#include "tessary/connection/connection_error.h"

namespace tessary::connection::v1 {

struct ClientRequest {
  std::string id;
  pb::tessary::RequestEnvelope::Request request;  // monostate: no member set
};

using DecodedPacket = std::expected<ClientRequest, ConnectionError>;

// Decode, EmptyPayload (a 0-byte packet included) or EmptyHeader (the request
// is discarded) on failure.
DecodedPacket decode_packet(std::span<const std::uint8_t> bytes);

}  // namespace tessary::connection::v1
