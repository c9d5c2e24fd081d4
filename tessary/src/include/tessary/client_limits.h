// How long the service waits for a client: to complete its version handshake
// once connected, and to complete a packet once its first byte arrived.
// Clients past either are closed with an Error line, so that silent or
// trickling clients cannot hold descriptors and buffers for ever.
#pragma once

#include <chrono>
#include <cstddef>

#include "tessary/writer/service_backlog.h"

namespace tessary {

struct ClientLimits {
  std::chrono::milliseconds handshake_deadline{std::chrono::seconds(10)};
  std::chrono::milliseconds packet_deadline{std::chrono::seconds(30)};
  // What the service holds for all clients together (unread replies, packets
  // begun) before the client holding the most is closed.
  std::size_t service_held_limit = writer::SERVICE_OWED_LIMIT;
};

}  // namespace tessary
