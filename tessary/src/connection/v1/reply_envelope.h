#pragma once
// Every reply, success or error, leaves in this envelope: the request's header
// id echoed, then its result. Pure; any thread.

#include <string>
#include <utility>

#include "proto/tessary.h"

namespace tessary::connection::v1 {

inline proto::tessary::ServerMessage reply_envelope(std::string id, proto::tessary::ReplyEnvelope::Result result) {
  proto::tessary::ReplyEnvelope envelope;
  envelope.header = proto::tessary::Header{std::move(id)};
  envelope.result = std::move(result);
  return proto::tessary::ServerMessage{std::move(envelope)};
}

}  // namespace tessary::connection::v1
