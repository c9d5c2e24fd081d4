// Request dispatch of a bound connection: every request after a successful
// Start. It checks the request, turns the editing requests into
// WorkspaceRequest messages for the connection's workspace, answers Ping
// itself, refuses what the service does not offer, and writes exactly one
// reply for every request that carried a header.
//
// Runs on the main thread inside the connection's packet loop, which reads the
// next packet only once this has ended, reply written; notifications that
// reach the connection meanwhile are held back until then.
#pragma once

#include <expected>

#include "actor/actor.h"
#include <asio/awaitable.hpp>

#include "tessary/connection/connection_error.h"
#include "tessary/connection/v1/decoded_packet.h"
#include "tessary/workspace/workspace.h"
#include "tessary/writer/writer.h"

namespace tessary::connection::v1 {

// A ConnectionError given instead of a request comes back unchanged and
// nothing is sent; otherwise the result says whether the reply was written.
asio::awaitable<std::expected<void, ConnectionError>> handle_request(DecodedPacket packet, writer::Writer& writer,
                                                                     actor::Address<workspace::Workspace> workspace);

// Error "Error processing request: {}".
void log_request_error(const ConnectionError& error);

}  // namespace tessary::connection::v1
