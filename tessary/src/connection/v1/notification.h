// Forwarding of workspace notifications to the client. The connection's
// handler of ItemNotification calls handle_notification, which returns at once;
// the packet is written by a task of its own, so the connection never waits
// for a notification. Main thread only.
#pragma once

#include <vector>
#include <cstdint>

#include <actor/actor.h>
#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <proto/tessary.h>

#include "tessary/src/connection/connection_error.h"
#include "tessary/src/writer/writer.h"

namespace tessary::connection::v1 {

// Wraps `item` in a notification ServerMessage, encodes it and starts
// send_notification on `executor` with a clone of `writer`.
void handle_notification(const asio::any_io_executor& executor, const actor::Recipient<writer::WritePacket>& writer,
                         pb::tessary::Item item);

// Sends the bytes to the writer and awaits the reply; a failure is logged with
// log_notification_error and the notification is not sent again.
asio::awaitable<void> send_notification(std::vector<std::uint8_t> bytes, actor::Recipient<writer::WritePacket> writer);

// Error "Error sending notification: {}".
void log_notification_error(const ConnectionError& error);

}  // namespace tessary::connection::v1
