#include "tessary/src/connection/v1/notification.h"

#include <utility>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <proto/codec.h>

#include "tessary/src/connection/v1/log_target.h"
#include "tessary/src/connection/v1/send_reply.h"
#include "tessary/src/log/log.h"

namespace tessary::connection::v1 {

void handle_notification(const asio::any_io_executor& executor, const actor::Recipient<writer::WritePacket>& writer,
                         pb::tessary::Item item) {
  actor::Recipient<writer::WritePacket> clone = writer;
  pb::tessary::ServerMessage message{pb::tessary::Notification{std::move(item)}};
  auto bytes = pb::tessary::encode_server_message(message);
  // Started on the plain executor, not as the connection's own work: the
  // connection neither waits for it nor is kept alive by it; the writer is,
  // through the clone.
  asio::co_spawn(executor, send_notification(std::move(bytes), std::move(clone)), asio::detached);
}

asio::awaitable<void> send_notification(std::vector<std::uint8_t> bytes, actor::Recipient<writer::WritePacket> writer) {
  auto sent = co_await send_reply(writer, std::move(bytes));
  if (!sent) log_notification_error(sent.error());
}

void log_notification_error(const ConnectionError& error) {
  log::error(LOG_TARGET, "Error sending notification: {}", display_connection_error(error));
}

}  // namespace tessary::connection::v1
