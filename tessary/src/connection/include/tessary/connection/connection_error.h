// ConnectionError: the failure of handling one client packet as a whole. The
// packet is unusable, or its reply or a notification could not be handed to
// the writer or written. It never reaches the client; only the log sees it.
#pragma once

#include <string>
#include <system_error>
#include <variant>

#include "actor/mailbox_error.h"
#include "proto/decode_error.h"

namespace tessary::connection {

struct ConnectionError {
  struct EmptyPayload {};
  struct EmptyHeader {};
  struct Decode {
    proto::DecodeError error;
  };
  struct Actor {
    actor::MailboxError error;
  };
  struct Io {
    std::error_code error;
  };
  std::variant<EmptyPayload, EmptyHeader, Decode, Actor, Io> value;
};

// "Payload is empty", "Header is empty", "Protobuf decode error: {}",
// "Actor communication error: {}", "I/O error: {}".
std::string to_string(const ConnectionError& error);

}  // namespace tessary::connection
