/*
 * Encodes one server message, and if it passes the packet limit, logs a ReplyTooBig error and
 * encodes an error reply for the same id in its place. The resulting bytes go to the writer, and a
 * write failure becomes a ConnectionError.
 */
#include "tessary/connection/v1/send_reply.h"

#include <utility>

#include "proto/codec.h"

#include "plexa/pipes/packet.h"
#include "tessary/connection/v1/log_target.h"
#include "tessary/connection/v1/request_error.h"
#include "tessary/log/log.h"

namespace tessary::connection::v1 {

// The returned flag is true only when the reply was replaced by the ReplyTooBig error.
EncodedReply encode_reply(const std::string& id, const pb::tessary::ServerMessage& reply) {
  auto bytes = pb::tessary::encode_server_message(reply);
  if (bytes.size() <= plexa::PACKET_SIZE_LIMIT) return {std::move(bytes), false};
  RequestError error{RequestError::ReplyTooBig{bytes.size()}};
  log::error(LOG_TARGET, "{}", to_string(error));
  return {pb::tessary::encode_server_message(RequestError::to_error_reply(id, std::move(error))), true};
}

asio::awaitable<std::expected<void, ConnectionError>> send_reply(writer::Writer& writer,
                                                                 std::vector<std::uint8_t> bytes) {
  auto written = co_await writer.write_reply(std::move(bytes));
  if (!written) co_return std::unexpected(to_connection_error(written.error()));
  co_return std::expected<void, ConnectionError>{};
}

// An Io failure keeps its error; every other write error is reported as a closed mailbox.
ConnectionError to_connection_error(const writer::WriteError& error) {
  if (const auto* io = std::get_if<writer::WriteError::Io>(&error.value))
    return ConnectionError{ConnectionError::Io{io->error}};
  return ConnectionError{ConnectionError::Actor{actor::MailboxError::Closed}};
}

}  // namespace tessary::connection::v1
