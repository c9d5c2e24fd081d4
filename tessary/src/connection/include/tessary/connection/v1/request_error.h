// RequestError: the failure of one client request. Its text is the message
// of the error reply the client receives (code 500), so the texts are part of
// the protocol. Pure; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "actor/mailbox_error.h"
#include "proto/tessary.h"

#include "tessary/db/models/uuid.h"
#include "tessary/workspace/error.h"

namespace tessary::connection::v1 {

inline constexpr std::int32_t ERROR_REPLY_CODE = 500;

struct RequestError {
  struct NotImplemented {};
  struct EmptyRequest {};
  struct Actor {
    actor::MailboxError error;
  };
  struct WorkspaceFailed {
    workspace::WorkspaceError error;
  };
  struct InvalidUuid {
    db::models::UuidError error;
  };
  struct InvalidRequest {
    std::string text;
  };
  // The reply's encoding is larger than any reader accepts: `size` bytes, or
  // at least that many when the reply was given up before it was complete.
  struct ReplyTooBig {
    std::size_t size;
    bool at_least = false;
  };
  std::variant<NotImplemented, EmptyRequest, Actor, WorkspaceFailed, InvalidUuid, InvalidRequest, ReplyTooBig> value;

  static RequestError invalid_request(std::string_view text) { return {InvalidRequest{std::string(text)}}; }

  // The error reply: the header id echoed, code 500, this error's text.
  static proto::tessary::ServerMessage to_error_reply(std::string id, const RequestError& error);

  // The error reply encoded in at most `limit` bytes: the echoed id is cut
  // short (between characters) as far as it must be, since a request's id may
  // take most of a packet by itself. `limit` leaves room for the error.
  static std::vector<std::uint8_t> encode_error_reply(std::string id, const RequestError& error, std::size_t limit);
};

// "Not implemented", "Request is empty", "Actor communication error: {}",
// "Workspace error: {}", "Uuid error: {}", "Invalid request: {}",
// "Reply of {} bytes exceeds the packet limit of 1048576 bytes" (with "at least"
// before the size when it is a lower bound).
std::string to_string(const RequestError& error);

}  // namespace tessary::connection::v1
