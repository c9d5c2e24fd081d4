/*
 * Gives each RequestError kind its text, and turns an error into an error reply under the
 * request's id, with ERROR_REPLY_CODE. encode_error_reply also keeps the encoded reply within a
 * byte limit by shortening the id.
 */
#include "tessary/connection/v1/request_error.h"

#include <fmt/format.h>

#include "plexa/pipes/packet.h"
#include "proto/codec.h"
#include "reply_envelope.h"

namespace tessary::connection::v1 {
namespace {

// Merges the lambdas into one visitor, so std::visit can pick the one that matches the error's
// kind.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

// clang before 17 deduces no aggregate's arguments without a guide.
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

proto::tessary::ServerMessage error_reply(std::string id, std::string text) {
  return reply_envelope(std::move(id), proto::tessary::ErrorReply{ERROR_REPLY_CODE, std::move(text)});
}

// The id arrived as valid UTF-8 and must leave as such.
bool is_continuation_byte(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

}  // namespace

std::string to_string(const RequestError& error) {
  return std::visit(
      Overloaded{
          [](const RequestError::NotImplemented&) { return std::string("Not implemented"); },
          [](const RequestError::EmptyRequest&) { return std::string("Request is empty"); },
          [](const RequestError::Actor& e) {
    return fmt::format("Actor communication error: {}", actor::to_string(e.error));
          },
          [](const RequestError::WorkspaceFailed& e) {
    return fmt::format("Workspace error: {}", workspace::to_string(e.error));
      },
      [](const RequestError::InvalidUuid& e) { return fmt::format("Uuid error: {}", db::models::to_string(e.error)); },
      [](const RequestError::InvalidRequest& e) { return fmt::format("Invalid request: {}", e.text); },
      [](const RequestError::ReplyTooBig& e) {
    // at_least marks a size that was counted only until the listing stopped.
    return fmt::format("Reply of {}{} bytes exceeds the packet limit of {} bytes", e.at_least ? "at least " : "",
                       e.size, plexa::PACKET_SIZE_LIMIT);
      },
      }, error.value);
}

proto::tessary::ServerMessage RequestError::to_error_reply(std::string id, const RequestError& error) {
  return error_reply(std::move(id), to_string(error));
}

std::vector<std::uint8_t> RequestError::encode_error_reply(std::string id, const RequestError& error,
                                                           std::size_t limit) {
  const std::string text = to_string(error);
  auto bytes = proto::tessary::encode_server_message(error_reply(id, text));
  if (bytes.size() <= limit) return bytes;
  // A shorter id never takes more bytes, its length prefix included.
  const std::size_t excess = bytes.size() - limit;
  // For example, with a limit of 100, an encoding of 110 bytes and an id of 30 bytes, the excess
  // is 10 and 20 bytes of the id are kept. When the excess is at least the id's length, the id is
  // emptied.
  std::size_t kept = excess < id.size() ? id.size() - excess : 0;
  while (kept > 0 && is_continuation_byte(id[kept])) --kept;
  id.resize(kept);
  return proto::tessary::encode_server_message(error_reply(std::move(id), text));
}

}  // namespace tessary::connection::v1
