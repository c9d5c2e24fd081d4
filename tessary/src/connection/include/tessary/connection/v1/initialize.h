// The first request of a connection: until a Start has succeeded the
// connection is bound to no show directory and accepts nothing but Start.
// Runs on the main thread inside the connection's packet loop, which reads the
// next packet only once this has ended.
#pragma once

#include <expected>
#include <optional>

#include "actor/actor.h"
#include <asio/awaitable.hpp>

#include "tessary/connection/connection_error.h"
#include "tessary/connection/v1/decoded_packet.h"
#include "tessary/registry/item_notification.h"
#include "tessary/workspace/workspace.h"
#include "tessary/writer/writer.h"

namespace tessary::connection::v1 {

// What a successful Start binds the connection to.
struct Binding {
  actor::Address<workspace::Workspace> workspace;
};

// Success with a binding: Start was answered with the item list. Success
// without: the request was answered with an error reply (also when the item
// list was too big for a packet). A ConnectionError:
// the packet was unusable or the reply could not be written.
using InitializationResult = std::expected<std::optional<Binding>, ConnectionError>;

// Opens the workspace of Start's show directory through the system's
// WorkspaceFactory, subscribes `self` to it, lists its items and writes the
// reply through `writer`.
asio::awaitable<InitializationResult> initialize_connection(actor::System& system, DecodedPacket packet,
                                                            writer::Writer& writer,
                                                            actor::Recipient<registry::ItemNotification> self);

}  // namespace tessary::connection::v1
