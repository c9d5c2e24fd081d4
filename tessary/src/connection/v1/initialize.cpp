/*
 * Handles a connection's first request. Only a Start request opens a workspace: open_and_list asks
 * the WorkspaceFactory service for the show directory's workspace, subscribes the connection to
 * it, and lists its items up to the packet limit. Exactly one reply is written whatever the
 * outcome: either the item list or an error reply. The caller gets a Binding only when that reply
 * was written, succeeded and was not refused for size. Otherwise it gets nullopt, the connection
 * stays uninitialized, and its next packet is handled as a first request again.
 */
#include "tessary/connection/v1/initialize.h"

#include <filesystem>
#include <utility>
#include <vector>

#include "proto/codec.h"

#include "plexa/pipes/packet.h"
#include "tessary/connection/v1/log_target.h"
#include "tessary/connection/v1/request_error.h"
#include "tessary/connection/v1/send_reply.h"
#include "tessary/log/log.h"
#include "tessary/workspace/factory.h"

namespace tessary::connection::v1 {
namespace {

// Holds the opened workspace together with its listing until the reply is built.
struct Opened {
  actor::Address<workspace::Workspace> workspace;
  std::vector<pb::tessary::Item> items;
};

RequestError workspace_failed(workspace::WorkspaceError error) {
  return RequestError{RequestError::WorkspaceFailed{std::move(error)}};
}

// A message that was never delivered, to the factory or to the workspace, reaches the client as a
// workspace error.
RequestError lost(actor::MailboxError error) {
  return workspace_failed(workspace::WorkspaceError{workspace::WorkspaceError::ActorCommunication{error}});
}

asio::awaitable<std::expected<Opened, RequestError>> open_and_list(
    actor::System& system, const pb::tessary::Start& start, const actor::Recipient<registry::ItemNotification>& self) {
  auto factory = system.service<workspace::WorkspaceFactory>();
  workspace::OpenWorkspace open{std::filesystem::path(start.show_directory), false};
  auto opened = co_await factory.send(std::move(open));
  if (!opened) co_return std::unexpected(lost(opened.error()));
  if (!*opened) co_return std::unexpected(workspace_failed(std::move(opened->error())));
  actor::Address<workspace::Workspace> workspace = std::move(**opened);

  // Subscribing before listing means no change after the listing is missed;
  // one in between may reach the client twice, in the list and as a notification.
  workspace::Subscription subscribe{workspace::Subscribe{self}};
  auto subscribed = co_await workspace.send(std::move(subscribe));
  // Only delivery of the subscription is checked. A failure there is reported as an Actor error
  // rather than a workspace error.
  if (!subscribed) co_return std::unexpected(RequestError{RequestError::Actor{subscribed.error()}});

  // Items alone past the packet limit make a reply no reader takes: the
  // listing stops there instead of reading the rest of the library.
  workspace::ListItems list{plexa::PACKET_SIZE_LIMIT};
  auto listed = co_await workspace.send(std::move(list));
  if (!listed) co_return std::unexpected(lost(listed.error()));
  if (!*listed) co_return std::unexpected(workspace_failed(std::move(listed->error())));
  // The listing stopped once it passed the limit, so its byte count is a lower bound. at_least
  // makes the text read "Reply of at least N bytes". The error is both logged here and sent to the
  // client.
  if (const auto* too_big = std::get_if<workspace::ListingTooBig>(&**listed)) {
    RequestError error{RequestError::ReplyTooBig{too_big->bytes, true}};
    log::error(LOG_TARGET, "{}", to_string(error));
    co_return std::unexpected(std::move(error));
  }
  co_return Opened{std::move(workspace), std::get<std::vector<pb::tessary::Item>>(std::move(**listed))};
}

}  // namespace

asio::awaitable<InitializationResult> initialize_connection(actor::System& system, DecodedPacket packet,
                                                            writer::Writer& writer,
                                                            actor::Recipient<registry::ItemNotification> self) {
  if (!packet) co_return std::unexpected(std::move(packet.error()));

  // This default covers a request that is empty (monostate).
  std::expected<Opened, RequestError> outcome = std::unexpected(RequestError{RequestError::EmptyRequest{}});
  if (const auto* start = std::get_if<pb::tessary::Start>(&packet->request)) {
    outcome = co_await open_and_list(system, *start, self);
  } else if (!std::holds_alternative<std::monostate>(packet->request)) {
    outcome = std::unexpected(RequestError::invalid_request("First request must be SelectShowDirectory"));
  }

  pb::tessary::ServerMessage reply;
  if (outcome) {
    pb::tessary::ReplyEnvelope envelope;
    envelope.header = pb::tessary::Header{packet->id};
    envelope.result = pb::tessary::ResponseBody{pb::tessary::ResponseBody::Start{{std::move(outcome->items)}}};
    reply.payload = std::move(envelope);
  } else {
    reply = RequestError::to_error_reply(packet->id, std::move(outcome.error()));
  }
  auto encoded = encode_reply(packet->id, reply);
  // If this write fails, its error is returned in place of the request's outcome.
  auto written = co_await send_reply(writer, std::move(encoded.bytes));
  if (!written) co_return std::unexpected(std::move(written.error()));
  // Items within the listing limit can still make an envelope above the packet limit. The client
  // then received an error reply instead of its items, so no binding is made.
  if (!outcome || encoded.refused) co_return InitializationResult{std::nullopt};
  co_return InitializationResult{Binding{std::move(outcome->workspace)}};
}

}  // namespace tessary::connection::v1
