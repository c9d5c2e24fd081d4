// Hands one encoded ServerMessage to the connection's writer and waits until it
// has been written. Shared by the first request, the request dispatch and the
// notification tasks. Main thread only.
#pragma once

#include <cstdint>
#include <expected>
#include <vector>

#include <actor/actor.h>
#include <asio/awaitable.hpp>

#include "tessary/src/connection/connection_error.h"
#include "tessary/src/writer/writer.h"

namespace tessary::connection::v1 {

// Actor when the writer cannot be reached or its reply is lost, Io when the
// write failed.
asio::awaitable<std::expected<void, ConnectionError>> send_reply(const actor::Recipient<writer::WritePacket>& writer,
                                                                 std::vector<std::uint8_t> bytes);

}  // namespace tessary::connection::v1
