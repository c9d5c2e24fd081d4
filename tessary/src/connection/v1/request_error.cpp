#include "tessary/connection/v1/request_error.h"

#include <fmt/format.h>

#include "plexa/pipes/packet.h"

namespace tessary::connection::v1 {
namespace {

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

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
    return fmt::format("Reply of {}{} bytes exceeds the packet limit of {} bytes", e.at_least ? "at least " : "",
                       e.size, plexa::PACKET_SIZE_LIMIT);
      },
      }, error.value);
}

proto::tessary::ServerMessage RequestError::to_error_reply(std::string id, RequestError error) {
  proto::tessary::ReplyEnvelope reply;
  reply.header = proto::tessary::Header{std::move(id)};
  reply.result = proto::tessary::ErrorReply{ERROR_REPLY_CODE, to_string(error)};
  return proto::tessary::ServerMessage{std::move(reply)};
}

}  // namespace tessary::connection::v1
