// Encoding a reply and handing it to the connection's writer, waiting until it
// has been written. Shared by the first request and the request dispatch.
// Main thread only.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>
#include "proto/tessary.h"

#include "tessary/connection/connection_error.h"
#include "tessary/writer/writer.h"

namespace tessary::connection::v1 {

struct EncodedReply {
  std::vector<std::uint8_t> bytes;
  bool refused = false;  // the reply was too big and became an error reply
};

// Encodes `reply` to the request `id`. A reply whose encoding exceeds the
// packet limit would be refused by every reader: it is logged at Error and
// replaced by the error reply "Reply of N bytes exceeds the packet limit of
// 1048576 bytes".
EncodedReply encode_reply(const std::string& id, const pb::tessary::ServerMessage& reply);

// Actor (the mailbox error "Mailbox has closed") when the writer was closed
// before the reply went, Io when the write failed.
asio::awaitable<std::expected<void, ConnectionError>> send_reply(writer::Writer& writer,
                                                                 std::vector<std::uint8_t> bytes);

// The connection error a writer's failure stands for.
ConnectionError to_connection_error(const writer::WriteError& error);

}  // namespace tessary::connection::v1
