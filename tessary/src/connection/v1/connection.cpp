#include "tessary/connection/v1/connection.h"

#include "actor/default_mailbox.h"

#include <utility>

#include "plexa/pipes/packet.h"
#include "proto/codec.h"
#include "tessary/log/log.h"

namespace tessary::connection::v1 {

actor::Address<ConnectionV1> ConnectionV1::create(actor::System& system, std::shared_ptr<plexa::LocalSocket> socket,
                                                  ConnectionSettings settings) {
  auto writer =
      writer::Writer::start(socket, log_lost_notification, writer::OWED_LIMIT, std::move(settings.service_backlog));
  return actor::start(system, ConnectionV1(std::move(socket), std::move(writer), settings.packet_deadline),
                      actor::DEFAULT_MAILBOX);
}

void ConnectionV1::started(actor::Context<ConnectionV1>& context) {
  log::info(LOG_TARGET, "Started serving connection");
  context.spawn(serve_packets(std::move(socket_), context));
}

void ConnectionV1::stopped(actor::Context<ConnectionV1>&) {
  writer_->close();
  // The workspace's address is released with the actor object right after
  // this hook.
  log::info(LOG_TARGET, "Stopped serving connection");
}

void ConnectionV1::handle(registry::ItemNotification notification, actor::Context<ConnectionV1>&) {
  handle_notification(*writer_, std::move(notification.item));
}

// The packet stream is the connection's own work, so it keeps the connection
// running until it ends. Its share of the socket is the read half: it goes
// when reading ends, whatever the reason.
asio::awaitable<void> ConnectionV1::serve_packets(std::shared_ptr<plexa::LocalSocket> socket,
                                                  actor::Context<ConnectionV1>& context) {
  log::debug(LOG_TARGET, "Started handling connection v1");
  // A packet begun and not finished is held for the client as its unread
  // replies are, under the same bound over all clients.
  plexa::PacketReader packets(plexa::PacketReader::DEFAULT_BUFFER_SIZE, packet_deadline_,
                              [writer = writer_](std::size_t bytes) { writer->hold_received(bytes); });
  for (;;) {
    auto packet = co_await packets.read(*socket);
    if (!packet && packet.error().is_late()) {
      // A client that began a packet and stalls holds its socket and the
      // packet's buffer; it is let go rather than waited for.
      log::error(LOG_TARGET, "Closing a connection whose client began a packet and did not finish it: {}",
                 plexa::to_string(packet.error()));
      std::error_code ignored;
      socket->close(ignored);
      break;
    }
    if (!packet) {
      // A length above the limit ends reading for good, like a closed socket:
      // the rest of the stream can no longer be framed.
      log::info(LOG_TARGET, "Connection closed: {}", plexa::to_string(packet.error()));
      break;
    }
    log::trace(LOG_TARGET, "Connection v1 received {} bytes", packet->size());
    co_await handle_packet(std::move(*packet), context);
  }
  socket.reset();
  log::debug(LOG_TARGET, "Finished handling connection v1");
}

asio::awaitable<void> ConnectionV1::handle_packet(std::vector<std::uint8_t> bytes,
                                                  actor::Context<ConnectionV1>& context) {
  DecodedPacket decoded = decode_packet(bytes);
  // Notifications that arrive while the request is handled go to the client
  // after its reply.
  std::shared_ptr<writer::Writer> writer = writer_;
  writer->hold_notifications();
  if (std::holds_alternative<Uninitialized>(state_)) {
    actor::Recipient<registry::ItemNotification> self = context.address().recipient<registry::ItemNotification>();
    auto result = co_await initialize_connection(context.system(), std::move(decoded), *writer, std::move(self));
    finish_initialization(std::move(result));
  } else {
    actor::Address<workspace::Workspace> workspace = std::get<Initialized>(state_).workspace;
    auto result = co_await handle_request(std::move(decoded), *writer, std::move(workspace));
    if (!result) log_request_error(result.error());
  }
  // A packet without a reply lets the held notifications go as they are.
  writer->release_held();
}

void ConnectionV1::finish_initialization(InitializationResult result) {
  if (!result) {
    log_request_error(result.error());
  } else if (auto& initialized = *result; !initialized) {
    // "Connecttion" as the line has always read; log readers match it.
    log::info(LOG_TARGET, "Connecttion initialization attempt failed, error sent to client");
  } else {
    state_ = Initialized{std::move(initialized->workspace)};
  }
}

void connect_v1(actor::System& system, plexa::LocalSocket socket, ConnectionSettings settings) {
  ConnectionV1::create(system, std::make_shared<plexa::LocalSocket>(std::move(socket)), std::move(settings));
}

void handle_notification(writer::Writer& writer, proto::tessary::Item item) {
  proto::tessary::ServerMessage message{proto::tessary::Notification{std::move(item)}};
  writer.queue_notification(proto::tessary::encode_server_message(message));
}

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
