/*
 * Wraps each item in a notification ServerMessage and queues its encoding on the writer, without
 * waiting for it to be written. The writer reports lost notifications through
 * log_lost_notification, passing a count of them.
 */
#include "tessary/connection/v1/notification.h"

#include <utility>

#include "proto/codec.h"

#include "tessary/connection/v1/log_target.h"
#include "tessary/connection/v1/send_reply.h"
#include "tessary/log/log.h"

namespace tessary::connection::v1 {

void handle_notification(writer::Writer& writer, pb::tessary::Item item) {
  pb::tessary::ServerMessage message{pb::tessary::Notification{std::move(item)}};
  writer.queue_notification(pb::tessary::encode_server_message(message));
}

// One lost notification gets the same line as log_notification_error. More than one share a single
// line with the count appended, for example "(3 notifications)".
void log_lost_notification(const writer::WriteError& error, std::size_t count) {
  if (count == 1) {
    log_notification_error(to_connection_error(error));
  } else {
    log::error(LOG_TARGET, "Error sending notification: {} ({} notifications)", to_string(to_connection_error(error)),
               count);
  }
}

void log_notification_error(const ConnectionError& error) {
  log::error(LOG_TARGET, "Error sending notification: {}", to_string(error));
}

}  // namespace tessary::connection::v1
