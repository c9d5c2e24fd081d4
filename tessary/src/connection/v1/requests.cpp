/*
 * Turns decoded client packets into replies on a v1 connection. decode_packet checks the envelope.
 * initialize_connection answers the first request by opening a workspace, subscribing to it and
 * listing its items, and handle_request answers each later request against that workspace. Every
 * reply passes through `reply`, which swaps an encoding over the packet limit for a ReplyTooBig
 * error, and then through `write`, which waits for the writer. Workspace and mailbox failures are
 * sent to the client as RequestErrors. Only decode and write failures come back to the caller as
 * ConnectionErrors. handle_request needs the workspace address that initialize_connection's
 * Binding carries.
 */
#include "tessary/connection/v1/requests.h"

#include <filesystem>
#include <utility>

#include "proto/codec.h"
#include "reply_envelope.h"

#include "plexa/pipes/packet.h"
#include "tessary/log/log.h"
#include "tessary/workspace/factory.h"

namespace tessary::connection::v1 {
namespace {

using proto::tessary::ResponseBody;
using Body = std::expected<ResponseBody::Reply, RequestError>;

// A failed body becomes an error reply with code 500 and the error's text; either way the client's
// id is echoed.
proto::tessary::ServerMessage to_message(const std::string& id, Body body) {
  if (!body) return RequestError::to_error_reply(id, body.error());
  return reply_envelope(id, ResponseBody{std::move(*body)});
}

// Waits until the writer has written the reply, so that the next packet is
// read only after it.
asio::awaitable<std::expected<void, ConnectionError>> write(writer::Writer& writer, std::vector<std::uint8_t> bytes) {
  // A writer failure is mapped by to_connection_error: Io stays Io, and anything else counts as a
  // closed mailbox.
  auto written = co_await writer.write_reply(std::move(bytes));
  if (!written) co_return std::unexpected(to_connection_error(written.error()));
  co_return std::expected<void, ConnectionError>{};
}

RequestError workspace_failed(workspace::WorkspaceError error) {
  return RequestError{RequestError::WorkspaceFailed{std::move(error)}};
}

// A lost message to or from the workspace reaches the client as a workspace
// error.
RequestError lost(actor::MailboxError error) {
  // For example, a closed mailbox reads "Workspace error: Actor communication error: Mailbox has
  // closed".
  return workspace_failed(workspace::WorkspaceError{workspace::WorkspaceError::ActorCommunication{error}});
}

RequestError invalid_uuid(db::models::UuidError error) {
  return RequestError{RequestError::InvalidUuid{std::move(error)}};
}

// ---- The first request ----

struct Opened {
  // Kept after the reply is built, so a successful Start can bind the connection to this address.
  actor::Address<workspace::Workspace> workspace;
  std::vector<proto::tessary::Item> items;
};

// The outer expected reports delivery to the WorkspaceFactory service, and the inner one reports
// the factory's own result. They are checked in that order.
asio::awaitable<std::expected<actor::Address<workspace::Workspace>, RequestError>> open_workspace(
    actor::System& system, const proto::tessary::Start& start) {
  auto factory = system.service<workspace::WorkspaceFactory>();
  workspace::OpenWorkspace request{std::filesystem::path(start.show_directory), false};
  auto opened = co_await factory.send(std::move(request));
  if (!opened) co_return std::unexpected(lost(opened.error()));
  if (!*opened) co_return std::unexpected(workspace_failed(std::move(opened->error())));
  co_return std::move(**opened);
}

// Items alone past the packet limit make a reply no reader takes: the listing
// is given up as soon as its items are known to pass it, before the library's
// records are read.
asio::awaitable<std::expected<std::vector<proto::tessary::Item>, RequestError>> list(
    const actor::Address<workspace::Workspace>& workspace) {
  // The packet limit goes with the request, so the workspace can stop once its items alone pass
  // it.
  workspace::ListItems request{plexa::PACKET_SIZE_LIMIT};
  auto listed = co_await workspace.send(request);
  if (!listed) co_return std::unexpected(lost(listed.error()));
  if (!*listed) co_return std::unexpected(workspace_failed(std::move(listed->error())));
  // A successful listing holds either the items or a ListingTooBig that carries a byte count.
  if (const auto* too_big = std::get_if<workspace::ListingTooBig>(&**listed)) {
    // The `true` marks the count as a lower bound, because the listing stopped early; the client
    // reads "Reply of at least N bytes".
    RequestError error{RequestError::ReplyTooBig{too_big->bytes, true}};
    log::error(LOG_TARGET, "{}", to_string(error));
    co_return std::unexpected(std::move(error));
  }
  co_return std::get<std::vector<proto::tessary::Item>>(std::move(**listed));
}

asio::awaitable<std::expected<Opened, RequestError>> open_and_list(
    actor::System& system, const proto::tessary::Start& start,
    const actor::Recipient<registry::ItemNotification>& self) {
  // Without a workspace there is nothing to subscribe to or list.
  auto workspace = co_await open_workspace(system, start);
  if (!workspace) co_return std::unexpected(std::move(workspace.error()));

  // Subscribing before listing means no change after the listing is missed;
  // one in between may reach the client twice, in the list and as a notification.
  workspace::Subscription subscribe{workspace::Subscribe{self}};
  // A failed subscription reaches the client as a plain actor error, not wrapped as a workspace
  // error, and nothing is listed.
  auto subscribed = co_await workspace->send(std::move(subscribe));
  if (!subscribed) co_return std::unexpected(RequestError{RequestError::Actor{subscribed.error()}});

  auto items = co_await list(*workspace);
  if (!items) co_return std::unexpected(std::move(items.error()));
  co_return Opened{std::move(*workspace), std::move(*items)};
}

// Only Start opens a workspace. An empty request gets EmptyRequest, and any other request is
// refused with a fixed text.
asio::awaitable<std::expected<Opened, RequestError>> first_request(
    actor::System& system, const proto::tessary::RequestEnvelope::Request& request,
    const actor::Recipient<registry::ItemNotification>& self) {
  if (const auto* start = std::get_if<proto::tessary::Start>(&request))
    co_return co_await open_and_list(system, *start, self);
  if (std::holds_alternative<std::monostate>(request))
    co_return std::unexpected(RequestError{RequestError::EmptyRequest{}});
  co_return std::unexpected(RequestError::invalid_request("First request must be SelectShowDirectory"));
}

// The body of Start's reply; the workspace stays in `opened` for the binding.
Body start_body(std::expected<Opened, RequestError>& opened) {
  if (!opened) return std::unexpected(opened.error());
  // The items are moved out, so this must run once and before the workspace is read from `opened`.
  return ResponseBody::Start{{std::move(opened->items)}};
}

// ---- Every later request ----

// Hands one change of the library to the workspace; `done` is the reply once
// the workspace has made it.
asio::awaitable<Body> change_library(const actor::Address<workspace::Workspace>& workspace,
                                     workspace::WorkspaceRequest request, ResponseBody::Reply done) {
  // Whatever the workspace answers on success is discarded; the client gets the prepared `done`
  // body.
  auto answered = co_await workspace.send(std::move(request));
  if (!answered) co_return std::unexpected(lost(answered.error()));
  if (!*answered) co_return std::unexpected(workspace_failed(std::move(answered->error())));
  co_return done;
}

asio::awaitable<Body> add_reference(const proto::tessary::AddMediaReference& add,
                                    const actor::Address<workspace::Workspace>& workspace) {
  // A malformed uuid is refused here and never reaches the workspace.
  auto uuid = db::models::parse_uuid(add.uuid);
  if (!uuid) co_return std::unexpected(invalid_uuid(std::move(uuid.error())));
  // The url is a local path as the client wrote it; the workspace checks it
  // when it opens the file.
  workspace::WorkspaceRequest request{workspace::AddReference{std::filesystem::path(add.url), *uuid}};
  co_return co_await change_library(workspace, std::move(request), ResponseBody::AddMediaReference{});
}

asio::awaitable<Body> duplicate_reference(const proto::tessary::DuplicateMediaReference& duplicate,
                                          const actor::Address<workspace::Workspace>& workspace) {
  // The source is parsed first, so when both texts are malformed the error names the source's
  // fault.
  auto source = db::models::parse_uuid(duplicate.source_uuid);
  if (!source) co_return std::unexpected(invalid_uuid(std::move(source.error())));
  auto dest = db::models::parse_uuid(duplicate.dest_uuid);
  if (!dest) co_return std::unexpected(invalid_uuid(std::move(dest.error())));
  workspace::WorkspaceRequest request{workspace::DuplicateReference{*source, *dest}};
  co_return co_await change_library(workspace, std::move(request), ResponseBody::DuplicateMediaReference{});
}

asio::awaitable<Body> remove_references(const proto::tessary::RemoveMediaReferences& remove,
                                        const actor::Address<workspace::Workspace>& workspace) {
  // One malformed uuid refuses the whole request, so nothing is removed.
  auto uuids = parse_uuid_list(remove.uuid);
  if (!uuids) co_return std::unexpected(std::move(uuids.error()));
  workspace::WorkspaceRequest request{workspace::RemoveReferences{std::move(*uuids), remove.purge_asset}};
  co_return co_await change_library(workspace, std::move(request), ResponseBody::RemoveMediaReferences{});
}

// The reply body to any request after Start, on the workspace Start bound.
asio::awaitable<Body> answer_after_start(const proto::tessary::RequestEnvelope::Request& request,
                                         const actor::Address<workspace::Workspace>& workspace) {
  using namespace proto::tessary;
  // Empty, repeated Start and unimplemented requests are refused before any workspace work.
  if (std::holds_alternative<std::monostate>(request))
    co_return std::unexpected(RequestError{RequestError::EmptyRequest{}});
  if (std::holds_alternative<Start>(request)) {
    co_return std::unexpected(RequestError::invalid_request("Start can't be called second time"));
  }
  if (std::holds_alternative<ChangeShowDirectory>(request) || std::holds_alternative<ApplyTransformation>(request)) {
    co_return std::unexpected(RequestError{RequestError::NotImplemented{}});
  }
  // Ping echoes its id without touching the workspace.
  if (const auto* ping = std::get_if<Ping>(&request)) co_return Body{ResponseBody::Ping{ping->id}};
  if (const auto* add = std::get_if<AddMediaReference>(&request)) co_return co_await add_reference(*add, workspace);
  if (const auto* duplicate = std::get_if<DuplicateMediaReference>(&request)) {
    co_return co_await duplicate_reference(*duplicate, workspace);
  }
  // Last case: the request is passed on as RemoveMediaReferences.
  co_return co_await remove_references(std::get<RemoveMediaReferences>(request), workspace);
}

}  // namespace

// Fails in order: bytes that do not decode, a payload that is not a RequestEnvelope (empty bytes
// give "Payload is empty"), and then a missing header. An empty request member is still accepted
// here; later steps answer it with EmptyRequest.
DecodedPacket decode_packet(std::span<const std::uint8_t> bytes) {
  auto message = proto::tessary::decode_client_message(bytes);
  if (!message) return std::unexpected(ConnectionError{ConnectionError::Decode{std::move(message.error())}});
  auto* envelope = std::get_if<proto::tessary::RequestEnvelope>(&message->payload);
  if (envelope == nullptr) return std::unexpected(ConnectionError{ConnectionError::EmptyPayload{}});
  if (!envelope->header) return std::unexpected(ConnectionError{ConnectionError::EmptyHeader{}});
  return ClientRequest{std::move(envelope->header->id), std::move(envelope->request)};
}

// Keeps the input order and stops at the first text that fails. An empty list gives an empty
// vector.
std::expected<std::vector<db::models::Uuid>, RequestError> parse_uuid_list(const std::vector<std::string>& texts) {
  std::vector<db::models::Uuid> uuids;
  uuids.reserve(texts.size());
  for (const auto& text : texts) {
    auto uuid = db::models::parse_uuid(text);
    if (!uuid) return std::unexpected(invalid_uuid(std::move(uuid.error())));
    uuids.push_back(*uuid);
  }
  return uuids;
}

// The encoding is measured first. If it is over the limit, an error reply naming its exact size is
// sent in its place and `refused` is set. For example, a 1048577-byte encoding becomes "Reply of
// 1048577 bytes exceeds…".
EncodedReply reply(const std::string& id, Body body) {
  auto bytes = proto::tessary::encode_server_message(to_message(id, std::move(body)));
  if (bytes.size() <= plexa::PACKET_SIZE_LIMIT) return {std::move(bytes), false};
  RequestError error{RequestError::ReplyTooBig{bytes.size()}};
  log::error(LOG_TARGET, "{}", to_string(error));
  // encode_error_reply shortens the echoed id as needed, so this replacement fits the limit too.
  return {RequestError::encode_error_reply(id, error, plexa::PACKET_SIZE_LIMIT), true};
}

// Every non-Io write error is reported as a closed mailbox.
ConnectionError to_connection_error(const writer::WriteError& error) {
  if (const auto* io = std::get_if<writer::WriteError::Io>(&error.value))
    return ConnectionError{ConnectionError::Io{io->error}};
  return ConnectionError{ConnectionError::Actor{actor::MailboxError::Closed}};
}

// The Start reply is written even when opening failed, so the client always learns the outcome. A
// ConnectionError is returned only for a bad packet or a failed write.
asio::awaitable<InitializationResult> initialize_connection(actor::System& system, DecodedPacket packet,
                                                            writer::Writer& writer,
                                                            actor::Recipient<registry::ItemNotification> self) {
  if (!packet) co_return std::unexpected(std::move(packet.error()));
  auto opened = co_await first_request(system, packet->request, self);
  EncodedReply encoded = reply(packet->id, start_body(opened));
  // Waits for the write, so no later packet is read before the Start reply has gone out.
  auto written = co_await write(writer, std::move(encoded.bytes));
  if (!written) co_return std::unexpected(std::move(written.error()));
  // No binding when opening failed or the reply was refused, because in either case the client
  // never received its item list.
  if (!opened || encoded.refused) co_return InitializationResult{std::nullopt};
  co_return InitializationResult{Binding{std::move(opened->workspace)}};
}

// Request errors and refused replies are written like any other reply and keep the connection
// bound. Only a bad packet or a failed write is returned.
asio::awaitable<std::expected<void, ConnectionError>> handle_request(DecodedPacket packet, writer::Writer& writer,
                                                                     actor::Address<workspace::Workspace> workspace) {
  if (!packet) co_return std::unexpected(std::move(packet.error()));
  auto body = co_await answer_after_start(packet->request, workspace);
  EncodedReply encoded = reply(packet->id, std::move(body));
  co_return co_await write(writer, std::move(encoded.bytes));
}

void log_request_error(const ConnectionError& error) {
  log::error(LOG_TARGET, "Error processing request: {}", to_string(error));
}

}  // namespace tessary::connection::v1
