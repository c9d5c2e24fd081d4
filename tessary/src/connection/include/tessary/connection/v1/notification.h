// Forwarding of workspace notifications to the client. The connection's
// handler of ItemNotification calls handle_notification, which returns at
// once: the encoded packet waits in the writer, behind the reply of a request
// in progress, until the socket takes it. Main thread only.
#pragma once

#include <cstddef>

#include "actor/actor.h"
#include "proto/tessary.h"

#include "tessary/connection/connection_error.h"
#include "tessary/writer/writer.h"

namespace tessary::connection::v1 {

// Wraps `item` in a notification ServerMessage, encodes it and queues it on
// `writer`; a failure to write it is logged by the writer's loss report.
void handle_notification(writer::Writer& writer, pb::tessary::Item item);

// The writer's report of notifications it could not write: Error
// "Error sending notification: {}", with their number in parentheses behind
// it when more than one went at once (a stopped connection's backlog). A lost
// notification is not sent again.
void log_lost_notification(const writer::WriteError& error, std::size_t count);

// Error "Error sending notification: {}".
void log_notification_error(const ConnectionError& error);

}  // namespace tessary::connection::v1
