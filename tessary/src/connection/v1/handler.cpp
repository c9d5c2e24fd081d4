/*
 * Handles every request after the first. A packet that failed to decode returns its error without
 * sending any reply. Otherwise, decide picks the action by request kind, and edits go to the
 * workspace actor; a success becomes an empty body of the matching kind. The result, or the
 * error's text as an error reply, is encoded under the request's id and written through
 * send_reply. The request's own errors therefore reach the client, and the caller gets back only
 * decoding and writing failures, which it logs with log_request_error.
 */
#include "tessary/connection/v1/handler.h"

#include <utility>

#include "proto/codec.h"

#include "tessary/connection/v1/log_target.h"
#include "tessary/connection/v1/request_error.h"
#include "tessary/connection/v1/send_reply.h"
#include "tessary/log/log.h"

namespace tessary::connection::v1 {
namespace {

using pb::tessary::ResponseBody;
using Reply = std::expected<ResponseBody::Reply, RequestError>;

// Sends one edit to the workspace; every failure, a lost message included,
// reaches the client as a workspace error.
asio::awaitable<std::expected<void, RequestError>> ask_workspace(const actor::Address<workspace::Workspace>& workspace,
                                                                 workspace::WorkspaceRequest request) {
  // The reply is nested: the outer expected says whether the message was delivered, and the inner
  // one holds the workspace's own result.
  auto reply = co_await workspace.send(std::move(request));
  if (!reply) {
    // A delivery failure is wrapped as a workspace error, so the client sees one kind of error
    // text for both failures.
    workspace::WorkspaceError error{workspace::WorkspaceError::ActorCommunication{reply.error()}};
    co_return std::unexpected(RequestError{RequestError::WorkspaceFailed{std::move(error)}});
  }
  if (!*reply) co_return std::unexpected(RequestError{RequestError::WorkspaceFailed{std::move(reply->error())}});
  co_return std::expected<void, RequestError>{};
}

// Body is the reply kind. The workspace's success carries no data, so the reply is a
// default-constructed Body.
template <class Body>
asio::awaitable<Reply> edit(const actor::Address<workspace::Workspace>& workspace,
                            workspace::WorkspaceRequest request) {
  auto done = co_await ask_workspace(workspace, std::move(request));
  if (!done) co_return std::unexpected(std::move(done.error()));
  co_return Reply{Body{}};
}

asio::awaitable<Reply> add_reference(const pb::tessary::AddMediaReference& add,
                                     const actor::Address<workspace::Workspace>& workspace) {
  // The uuid is checked before any message is sent, so a malformed one costs no round trip to the
  // workspace.
  auto uuid = db::models::parse_uuid(add.uuid);
  if (!uuid) co_return std::unexpected(RequestError{RequestError::InvalidUuid{std::move(uuid.error())}});
  // The url is a local path as the client wrote it; the workspace checks it
  // when it opens the file.
  workspace::WorkspaceRequest request{workspace::AddReference{std::filesystem::path(add.url), *uuid}};
  co_return co_await edit<ResponseBody::AddMediaReference>(workspace, std::move(request));
}

asio::awaitable<Reply> duplicate_reference(const pb::tessary::DuplicateMediaReference& duplicate,
                                           const actor::Address<workspace::Workspace>& workspace) {
  // The source is parsed first, so when both uuids are invalid only the source's error is
  // reported.
  auto source = db::models::parse_uuid(duplicate.source_uuid);
  if (!source) co_return std::unexpected(RequestError{RequestError::InvalidUuid{std::move(source.error())}});
  auto dest = db::models::parse_uuid(duplicate.dest_uuid);
  if (!dest) co_return std::unexpected(RequestError{RequestError::InvalidUuid{std::move(dest.error())}});
  workspace::WorkspaceRequest request{workspace::DuplicateReference{*source, *dest}};
  co_return co_await edit<ResponseBody::DuplicateMediaReference>(workspace, std::move(request));
}

asio::awaitable<Reply> remove_references(const pb::tessary::RemoveMediaReferences& remove,
                                         const actor::Address<workspace::Workspace>& workspace) {
  auto uuids = parse_uuid_list(remove.uuid);
  // parse_uuid_list already yields a RequestError, which is passed on unchanged.
  if (!uuids) co_return std::unexpected(std::move(uuids.error()));
  workspace::WorkspaceRequest request{workspace::RemoveReferences{std::move(*uuids), remove.purge_asset}};
  co_return co_await edit<ResponseBody::RemoveMediaReferences>(workspace, std::move(request));
}

asio::awaitable<Reply> decide(const pb::tessary::RequestEnvelope::Request& request,
                              const actor::Address<workspace::Workspace>& workspace) {
  using namespace pb::tessary;
  // These checks run in order, and the request kinds that need no workspace are answered without
  // sending one.
  if (std::holds_alternative<std::monostate>(request))
    co_return std::unexpected(RequestError{RequestError::EmptyRequest{}});
  if (std::holds_alternative<Start>(request)) {
    co_return std::unexpected(RequestError::invalid_request("Start can't be called second time"));
  }
  if (std::holds_alternative<ChangeShowDirectory>(request) || std::holds_alternative<ApplyTransformation>(request)) {
    co_return std::unexpected(RequestError{RequestError::NotImplemented{}});
  }
  if (const auto* ping = std::get_if<Ping>(&request)) co_return Reply{ResponseBody::Ping{ping->id}};
  if (const auto* add = std::get_if<AddMediaReference>(&request)) co_return co_await add_reference(*add, workspace);
  if (const auto* duplicate = std::get_if<DuplicateMediaReference>(&request)) {
    co_return co_await duplicate_reference(*duplicate, workspace);
  }
  // std::get relies on the checks above having excluded every other alternative. Any alternative
  // left unchecked would throw std::bad_variant_access here.
  co_return co_await remove_references(std::get<RemoveMediaReferences>(request), workspace);
}

}  // namespace

asio::awaitable<std::expected<void, ConnectionError>> handle_request(DecodedPacket packet, writer::Writer& writer,
                                                                     actor::Address<workspace::Workspace> workspace) {
  // Without a decoded header there is no id to echo, so nothing is sent and the error goes to the
  // caller.
  if (!packet) co_return std::unexpected(std::move(packet.error()));
  auto decided = co_await decide(packet->request, workspace);

  pb::tessary::ServerMessage reply;
  if (decided) {
    pb::tessary::ReplyEnvelope envelope;
    envelope.header = pb::tessary::Header{packet->id};
    envelope.result = ResponseBody{std::move(*decided)};
    reply.payload = std::move(envelope);
  } else {
    // An error reply carries the same id, so the client can match it to its request.
    reply = RequestError::to_error_reply(packet->id, std::move(decided.error()));
  }
  // encoded.refused is not consulted here. A reply that was too big has already been replaced by
  // an error reply, and that error reply is sent.
  auto encoded = encode_reply(packet->id, reply);
  co_return co_await send_reply(writer, std::move(encoded.bytes));
}

void log_request_error(const ConnectionError& error) {
  log::error(LOG_TARGET, "Error processing request: {}", to_string(error));
}

}  // namespace tessary::connection::v1
