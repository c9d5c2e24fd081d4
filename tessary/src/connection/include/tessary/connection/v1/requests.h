// The requests of a version-1 connection: decoding a client packet, the first
// request (Start, which binds the connection to a show directory), the request
// dispatch of a bound connection, and the one place where every reply, success
// or error, is built.
//
// initialize_connection and handle_request run on the main thread inside the
// connection's packet loop, which reads the next packet only once they have
// ended, reply written; notifications that reach the connection meanwhile are
// held back by the writer until then. The rest is pure.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "actor/actor.h"
#include <asio/awaitable.hpp>
#include "proto/tessary.h"

#include "tessary/connection/connection_error.h"
#include "tessary/connection/v1/request_error.h"
#include "tessary/db/models/uuid.h"
#include "tessary/registry/item_notification.h"
#include "tessary/workspace/workspace.h"
#include "tessary/writer/writer.h"

namespace tessary::connection::v1 {

// Every line of the version-1 connection, its requests and its notifications
// is written under this target.
inline constexpr std::string_view LOG_TARGET = "tessary::connection::v1::connection";

// ---- Decoding ----

struct ClientRequest {
  std::string id;
  proto::tessary::RequestEnvelope::Request request;  // monostate: no member set
};

using DecodedPacket = std::expected<ClientRequest, ConnectionError>;

// Decode, EmptyPayload (a 0-byte packet included) or EmptyHeader (the request
// is discarded) on failure.
DecodedPacket decode_packet(std::span<const std::uint8_t> bytes);

// The uuids in the order given, or InvalidUuid of the first text that fails
// (the texts after it are not parsed). An empty list gives an empty list.
std::expected<std::vector<db::models::Uuid>, RequestError> parse_uuid_list(const std::vector<std::string>& texts);

// ---- Replies ----

struct EncodedReply {
  std::vector<std::uint8_t> bytes;
  bool refused = false;  // the reply was too big and became an error reply
};

// The encoded reply to the request `id`: the body, or the error reply of the
// error (header id echoed, code 500, the error's text). A reply whose encoding
// exceeds the packet limit would be refused by every reader: it is logged at
// Error and replaced by the error reply "Reply of N bytes exceeds the packet
// limit of 1048576 bytes".
EncodedReply reply(const std::string& id, std::expected<proto::tessary::ResponseBody::Reply, RequestError> body);

// The connection error a writer's failure stands for: Actor (the mailbox error
// "Mailbox has closed") when the writer was closed, Io when the write failed.
ConnectionError to_connection_error(const writer::WriteError& error);

// ---- The first request ----

// What a successful Start binds the connection to.
struct Binding {
  actor::Address<workspace::Workspace> workspace;
};

// Success with a binding: Start was answered with the item list. Success
// without: the request was answered with an error reply (also when the item
// list was too big for a packet). A ConnectionError: the packet was unusable
// or the reply could not be written.
using InitializationResult = std::expected<std::optional<Binding>, ConnectionError>;

// Opens the workspace of Start's show directory through the system's
// WorkspaceFactory, subscribes `self` to it, lists its items and writes the
// reply through `writer`. Anything but Start is answered with an error reply.
asio::awaitable<InitializationResult> initialize_connection(actor::System& system, DecodedPacket packet,
                                                            writer::Writer& writer,
                                                            actor::Recipient<registry::ItemNotification> self);

// ---- Every later request ----

// Checks the request, turns the editing requests into WorkspaceRequest
// messages for `workspace`, answers Ping itself, refuses what the service does
// not offer, and writes exactly one reply. A ConnectionError given instead of
// a request comes back unchanged and nothing is sent; otherwise the result
// says whether the reply was written.
asio::awaitable<std::expected<void, ConnectionError>> handle_request(DecodedPacket packet, writer::Writer& writer,
                                                                     actor::Address<workspace::Workspace> workspace);

// Error "Error processing request: {}".
void log_request_error(const ConnectionError& error);

}  // namespace tessary::connection::v1
